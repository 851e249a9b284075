#pragma once

#include <QAbstractListModel>
#include <QList>

// A list model whose rows can be replaced as a folder's entries come in,
// while the view keeps its cursor and selection on the same entries (found
// again by their key) and tells no new selection.
template<typename Row>
class KeptRowsModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    const QList<Row> &rows() const { return m_rows; }

protected:
    // Every row anew: the view's cursor and selection go.
    void resetRows(QList<Row> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    // The rows anew; an entry whose key is found again keeps the view's
    // cursor and selection. Rows are added at the end and taken from it, and
    // in between the order changes, as the view's persistent indexes need.
    template<typename KeyOf>
    void replaceRows(QList<Row> rows, KeyOf keyOf)
    {
        const qsizetype before = m_rows.size();
        const qsizetype after = rows.size();
        if (after > before) {
            beginInsertRows(QModelIndex(), int(before), int(after - 1));
            m_rows.append(rows.mid(before));
            endInsertRows();
        }
        emit layoutAboutToBeChanged();
        const QModelIndexList kept = persistentIndexList();
        QModelIndexList moved;
        moved.reserve(kept.size());
        for (const QModelIndex &index : kept) {
            const auto key = keyOf(m_rows.at(index.row()));
            qsizetype found = -1;
            for (qsizetype i = 0; i < rows.size() && found < 0; ++i) {
                if (keyOf(rows.at(i)) == key) {
                    found = i;
                }
            }
            moved.append(found >= 0 ? createIndex(int(found), index.column()) : QModelIndex());
        }
        // The rows past the new ones stay until they are taken away below.
        for (qsizetype i = after; i < m_rows.size(); ++i) {
            rows.append(m_rows.at(i));
        }
        m_rows = std::move(rows);
        changePersistentIndexList(kept, moved);
        emit layoutChanged();
        if (after < before) {
            beginRemoveRows(QModelIndex(), int(after), int(before - 1));
            m_rows.resize(after);
            endRemoveRows();
        }
    }

    QList<Row> m_rows;
};
