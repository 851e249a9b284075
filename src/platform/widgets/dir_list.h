#pragma once

#include <QListView>
#include <memory>

class DirListModel;

// The directory list: the open folder, the folders above it and its
// subfolders. A double click or Enter opens the folder under the cursor,
// Backspace opens the folder above. It starts on the working folder.
class DirList : public QListView
{
    Q_OBJECT

public:
    explicit DirList(QWidget *parent = nullptr);
    ~DirList() override;

    // The folder path of the open folder.
    QString path() const;

    // Opens a folder path, or for a drive value that drive's current folder.
    // Emits change() before returning, and only when the open folder changes.
    // Throws PlatformError when the folder cannot be read; nothing changes then.
    void setPath(const QString &pathOrDrive);

    // Reads the subfolders again.
    void refresh();

signals:
    void change();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void openRow(int row);

    DirListModel *m_model;
};
