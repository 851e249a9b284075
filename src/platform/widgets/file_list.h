#pragma once

#include <QListView>

#include "platform/files/folder_listing.h"

class FileListModel;

// The file list: the names of the files of one folder that match the pattern,
// sorted as file managers do. Folders and hidden files are not listed.
//
// The folder is read on a worker of its volume (FolderListing::Reading).
// When it is read within the workers' bound, every set and refresh below
// fills the list before it returns; when its share answers later, the list
// shows what has come and fills as the rest comes (listed()), or, for a
// refresh, keeps what it showed until the new reading is over.
class FileList : public QListView
{
    Q_OBJECT

public:
    explicit FileList(QWidget *parent = nullptr);
    ~FileList() override;

    QString path() const;
    // Fills the list at once from the folder, with the current pattern; no
    // entry is selected afterwards. Throws PlatformError when the folder cannot
    // be read; the list keeps what it showed then. (Failures told after the
    // bound come as refused().)
    void setPath(const QString &path);

    // Shows path as a folder that cannot be read: no entries. A later pattern
    // or refresh tries the folder again.
    void setUnreadablePath(const QString &path);

    QString pattern() const;
    // Patterns separated by ";", "*" and "?" as wildcards, matched without
    // regard to case. Fills the list again at once.
    void setPattern(const QString &pattern);

    // True while a reading of the folder that outlasted the bound goes on.
    bool isListing() const;

    // Name of the selected entry, "" when none is selected.
    QString fileName() const;
    // Position of the selected entry, -1 when none.
    qint64 listIndex() const;
    // Selects an entry (-1: none). Emits click() for a real entry.
    void setListIndex(qint64 index);
    qint64 listCount() const;
    // The names listed, in order.
    QString list(qint64 index) const;

    // Fills the list again from the same folder and pattern; no entry is
    // selected afterwards. When one was, the arrow keys go on from its place:
    // Down selects the entry now there (the one that followed it), Up the one
    // before. Throws PlatformError when the folder cannot be read.
    void refresh();

signals:
    // Entries came in after the set or refresh that asked for them returned:
    // more of the folder, or all of it.
    void listed();
    // The folder turned out unreadable after the set returned; the list is
    // empty. why is the French text of the failure.
    void refused(const QString &why);
    // The folder's share has not answered for a while; the reading goes on.
    void silent(const QString &why);
    // The selection moved, by mouse or keyboard.
    void click();
    void dblClick();
    // A key that gives a character: 13 for Enter, 8 for Backspace.
    void keyPress(int keyAscii);
    // A mouse button pressed over the list: 1 left, 2 right, 4 middle;
    // shift: 1 Shift, 2 Ctrl, 4 Alt. A right press does not move the selection.
    // A left press on an entry selects it as a click does; dragged on, it
    // offers that file to other programs to copy, and selects nothing else.
    void mouseDown(int button, int shift, int x, int y);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    // Takes up a reading that outlasted the bound; growing: shows its names as they come.
    void follow(FolderListing::Reading reading, bool growing);
    // An arrow key after refresh() dropped the selection; true when it was taken.
    bool resumeAfterRefresh(QKeyEvent *event);
    // A left press on an entry that selected it: a move past the drag distance
    // offers that file to other programs.
    void holdForDrag(const QMouseEvent *event, int row);
    // Offers the selected file to other programs as a file to copy; returns
    // when it was dropped or given up.
    void dragOut();

    FileListModel *m_model;
    // The entry held by the left button and where it was pressed; row -1 when none.
    struct HeldEntry
    {
        int row = -1;
        QPoint at;
    };
    HeldEntry m_held;
    bool m_scrollPosted = false;
};
