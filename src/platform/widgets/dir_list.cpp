/*
 * Shows a folder as one flat, indented list: its ancestors from the root down, then itself, then
 * its subfolders. Double click, Enter and Backspace go through openRow() to setPath(), which
 * resolves the folder, starts a reading and fills the model. A reading that ends within the wait
 * is used at once; a later one goes to follow(), whose callbacks update the same model. The
 * model's folder is the only record of what is open, so path(), refresh() and the callbacks ask
 * it.
 */
#include "platform/widgets/dir_list.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include "platform/files/drives.h"
#include "platform/files/file_failures.h"
#include "platform/files/folder_listing.h"
#include "platform/files/platform_error.h"
#include "platform/widgets/kept_rows_model.h"

namespace {
constexpr int LevelRole = Qt::UserRole + 1;

// One line of the list. The path is what gets opened and compared; the name is only shown.
struct DirRow
{
    QString path;
    QString name;
    int level;
    bool open; // the open folder or one above it
};

// A root already ends in a slash, so "/" and "home" give "/home", while "/home" and "ann" give
// "/home/ann".
QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The root, then each folder down to the open one.
QList<DirRow> openRows(const QString &folder)
{
    // The root is everything up to and including the first slash: "/" for "/home/ann", "C:/" for
    // "C:/Users".
    const qsizetype rootLength = folder.indexOf(QLatin1Char('/')) + 1;
    QString path = folder.left(rootLength);
    QList<DirRow> rows{{path, QDir::toNativeSeparators(path), 0, true}};
    const QStringList parts = folder.mid(rootLength).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        path = childPath(path, part);
        // The size is read before the row goes in, so it equals the depth: for "/home/ann", "home"
        // gets level 1 and "ann" level 2.
        rows.append({path, part, int(rows.size()), true});
    }
    return rows;
}

// Rows are indented by their level, one icon's width a step.
class IndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem indented(option);
        indented.rect.setLeft(option.rect.left() + indent(option, index));
        QStyledItemDelegate::paint(painter, indented, index);
    }

    // Widened by the same indent that paint() takes off the left, or deep names would be cut
    // short.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(option, index), 0);
    }

private:
    static int indent(const QStyleOptionViewItem &option, const QModelIndex &index)
    {
        // Styles may leave the decoration size unset; 16 pixels then stand for the icon, so a
        // level 2 row starts 32 pixels in.
        const int step = option.decorationSize.width() > 0 ? option.decorationSize.width() : 16;
        return index.data(LevelRole).toInt() * step;
    }
};
}

class DirListModel : public KeptRowsModel<DirRow>
{
public:
    DirListModel(const QIcon &openIcon, const QIcon &closedIcon, QObject *parent)
        : KeptRowsModel(parent)
        , m_openIcon(openIcon)
        , m_closedIcon(closedIcon)
    {
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size()) {
            return {};
        }
        const DirRow &row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return row.name;
        case Qt::DecorationRole:
            return row.open ? m_openIcon : m_closedIcon;
        case LevelRole:
            return row.level;
        default:
            return {};
        }
    }

    const QString &folder() const { return m_folder; }
    // Row of the open folder, which is the last of the open rows; -1 until the first fill.
    int openRow() const { return int(m_open) - 1; }

    int rowOf(const QString &path) const
    {
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            if (FolderListing::samePath(m_rows.at(i).path, path)) {
                return int(i);
            }
        }
        return -1;
    }

    // For a change of folder or a full reread: the rows are reset, so the caller must set the
    // current index again afterwards.
    void fill(const QString &folder, const QStringList &subfolders)
    {
        m_folder = folder;
        resetRows(rowsOf(folder, subfolders));
    }

    // The open folder's subfolders anew: the cursor stays on its folder.
    void update(const QStringList &subfolders)
    {
        replaceRows(rowsOf(m_folder, subfolders), [](const DirRow &row) -> const QString & { return row.path; });
    }

private:
    // Also sets m_open, so its result must become the model's rows, or openRow() would point into
    // a different list.
    QList<DirRow> rowsOf(const QString &folder, const QStringList &subfolders)
    {
        QList<DirRow> rows = openRows(folder);
        // Counted before the subfolders join: "/home/ann" gives 3 rows, so openRow() is 2 and the
        // subfolders get level 3.
        m_open = rows.size();
        const int level = int(rows.size());
        rows.reserve(rows.size() + subfolders.size());
        for (const QString &name : subfolders) {
            rows.append({childPath(folder, name), name, level, false});
        }
        return rows;
    }

    QIcon m_openIcon;
    QIcon m_closedIcon;
    QString m_folder;
    qsizetype m_open = 0; // rows from the root to the open folder
};

namespace {
FolderListing::Reading subfoldersOf(const QString &folder)
{
    return FolderListing::Reading(folder, FolderListing::Kind::Folders);
}
}

DirList::DirList(QWidget *parent)
    : QListView(parent)
    , m_model(new DirListModel(style()->standardIcon(QStyle::SP_DirOpenIcon),
          style()->standardIcon(QStyle::SP_DirClosedIcon), this))
{
    setModel(m_model);
    setItemDelegate(new IndentDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        openRow(index.row());
    });
    // A new list stands where a set of the working folder's drive would open
    // it, so that such a set changes nothing; if that folder cannot be read,
    // the list starts empty.
    try {
        setPath(Drives::currentFolder(Drives::startupDrive()));
    } catch (const PlatformError &) {
    }
}

DirList::~DirList() = default;

QString DirList::path() const
{
    return m_model->folder();
}

// Whatever can throw comes before the model or m_reading is touched, so a failed set leaves the
// list as it was.
void DirList::setPath(const QString &pathOrDrive)
{
    QString folder;
    if (Drives::isDriveValue(pathOrDrive)) {
        Drive drive;
        if (!Drives::forPath(pathOrDrive, &drive)) {
            throw FileFailures::error(FileFailures::Operation::OpenDrive, FileFailures::Cause::NotReady, pathOrDrive);
        }
        folder = Drives::currentFolder(drive);
    } else {
        folder = Drives::normalizeFolderPath(pathOrDrive);
    }
    FolderListing::Reading reading = subfoldersOf(folder);
    // Compared before fill() overwrites the model's folder. Setting the open folder again rereads
    // it without emitting change().
    const bool changed = !FolderListing::samePath(folder, m_model->folder());
    if (reading.wait()) {
        const QStringList subfolders = reading.take();
        // Drops an earlier late reading only once take() has succeeded; a set that throws leaves
        // that one in place.
        m_reading = {};
        m_model->fill(folder, subfolders);
    } else {
        // A share that answers late: the folder opens with what has come, the rest as it comes.
        m_model->fill(folder, reading.soFar());
        follow(std::move(reading), true);
    }
    const QModelIndex open = m_model->index(m_model->openRow());
    setCurrentIndex(open);
    scrollTo(open);
    // Told last, when rows and cursor are settled, so a handler may call path() or set another
    // folder.
    if (changed) {
        emit change();
    }
}

bool DirList::isListing() const
{
    return m_reading.isValid();
}

void DirList::refresh()
{
    // Empty when the constructor could not open its starting folder: there is nothing to read
    // again.
    if (m_model->folder().isEmpty()) {
        return;
    }
    FolderListing::Reading reading = subfoldersOf(m_model->folder());
    if (!reading.wait()) {
        // What is shown stays until the new reading is over.
        follow(std::move(reading), false);
        return;
    }
    QStringList subfolders;
    try {
        subfolders = reading.take();
    } catch (const PlatformError &) {
        return; // gone or locked meanwhile: keep what is shown
    }
    m_reading = {};
    const QModelIndex cursor = currentIndex();
    // Kept as a path, since fill() resets the rows and a subfolder added or removed shifts the row
    // numbers.
    const QString cursorPath = cursor.isValid() ? m_model->rows().at(cursor.row()).path : QString();
    m_model->fill(m_model->folder(), subfolders);
    const int row = m_model->rowOf(cursorPath);
    // If the folder under the cursor is gone, the cursor falls back to the open folder.
    const QModelIndex index = m_model->index(row >= 0 ? row : m_model->openRow());
    setCurrentIndex(index);
    scrollTo(index);
}

void DirList::follow(FolderListing::Reading reading, bool opening)
{
    // Stored before the callbacks are set, because they reach the reading through the member.
    m_reading = std::move(reading);
    if (opening) {
        m_reading.whenGrown(this, [this] { m_model->update(m_reading.soFar()); });
    }
    m_reading.whenOver(this, [this, opening] {
        // Taken out of the member first, so that a handler of refused() can start a new reading
        // there without this one being in the way.
        FolderListing::Reading over = std::move(m_reading);
        try {
            m_model->update(over.take());
        } catch (const PlatformError &error) {
            // A refresh keeps what it showed; an opening shows the folder with nothing in it.
            if (opening) {
                // Only the subfolders go: the rows down to the open folder are rebuilt from its
                // path. The list is settled before refused() is told.
                m_model->update({});
                emit refused(QString::fromStdString(error.what()));
            }
        }
    });
    m_reading.whenSilent(this, [this] { emit silent(FileFailures::silentShare(m_model->folder())); });
}

void DirList::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    // Accepted even when no row is current, so that Enter does not travel on to a dialog and press
    // its default button.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (currentIndex().isValid()) {
            openRow(currentIndex().row());
        }
        event->accept();
        return;
    case Qt::Key_Backspace:
        // The row above the open folder is its parent. At the root openRow() is 0 and the key does
        // nothing.
        if (m_model->openRow() > 0) {
            openRow(m_model->openRow() - 1);
        }
        event->accept();
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void DirList::openRow(int row)
{
    if (row < 0 || row >= m_model->rows().size()) {
        return;
    }
    // A copy, not a reference: setPath() replaces the rows while it still uses the path.
    const QString target = m_model->rows().at(row).path;
    try {
        setPath(target);
    } catch (const PlatformError &) {
        // A folder that cannot be opened leaves the list where it was.
        QApplication::beep();
    }
}
