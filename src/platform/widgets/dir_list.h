#pragma once

#include <QListView>
#include <memory>

#include "platform/files/folder_listing.h"

class DirListModel;

// The directory list: the open folder, the folders above it and its
// subfolders. A double click or Enter opens the folder under the cursor,
// Backspace opens the folder above. It starts on the working folder.
//
// The folder is read on a worker of its volume (FolderListing::Reading):
// read within the workers' bound, a set or refresh is over when it returns;
// when the share answers later, the folder opens with what has come and its
// subfolders fill in as the rest comes.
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
    // (Failures told after the bound come as refused().)
    void setPath(const QString &pathOrDrive);

    // Reads the subfolders again.
    void refresh();

    // True while a reading of the folder that outlasted the bound goes on.
    bool isListing() const;

signals:
    void change();
    // The open folder turned out unreadable after the set returned: it stays
    // open, with no subfolders. why is the French text of the failure.
    void refused(const QString &why);
    // The open folder's share has not answered for a while; the reading goes on.
    void silent(const QString &why);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void openRow(int row);
    // Takes up a reading that outlasted the bound; opening: shows its subfolders as they come.
    void follow(FolderListing::Reading reading, bool opening);

    DirListModel *m_model;
    FolderListing::Reading m_reading;
};
