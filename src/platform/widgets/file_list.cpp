#include "platform/widgets/file_list.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <utility>

#include "platform/files/drives.h"
#include "platform/files/folder_listing.h"
#include "platform/files/file_failures.h"
#include "platform/files/platform_error.h"
#include "platform/widgets/kept_rows_model.h"

namespace {
// A list pattern: names separated by ";", with "*" and "?" as wildcards,
// compared without regard to case. Built once per filling, so that each of a
// large folder's names costs a compare or two.
class NamePattern
{
public:
    explicit NamePattern(const QString &text)
    {
        for (const QString &piece : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString part = piece.trimmed();
            if (part.isEmpty()) {
                continue;
            }
            const bool wild = part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?'));
            const QString tail = part.mid(1);
            if (!wild) {
                m_exact.append(part);
            } else if (part.startsWith(QLatin1Char('*')) && !tail.contains(QLatin1Char('*'))
                       && !tail.contains(QLatin1Char('?'))) {
                m_suffixes.append(tail);
            } else {
                m_globs.append(part.toCaseFolded());
            }
        }
    }

    bool matches(const QString &name) const
    {
        for (const QString &suffix : m_suffixes) {
            if (name.endsWith(suffix, Qt::CaseInsensitive)) {
                return true;
            }
        }
        for (const QString &exact : m_exact) {
            if (name.compare(exact, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        if (m_globs.isEmpty()) {
            return false;
        }
        const QString folded = name.toCaseFolded();
        for (const QString &glob : m_globs) {
            if (globMatch(glob, folded)) {
                return true;
            }
        }
        return false;
    }

private:
    // "*" any run, "?" one character; backtracks only to the last "*".
    static bool globMatch(QStringView pattern, QStringView name)
    {
        qsizetype p = 0;
        qsizetype n = 0;
        qsizetype star = -1;
        qsizetype resume = 0;
        while (n < name.size()) {
            if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == name[n])) {
                ++p;
                ++n;
            } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
                star = p++;
                resume = n;
            } else if (star >= 0) {
                p = star + 1;
                n = ++resume;
            } else {
                return false;
            }
        }
        while (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            ++p;
        }
        return p == pattern.size();
    }

    QStringList m_exact;
    QStringList m_suffixes;
    QStringList m_globs;
};

// The files of a folder that match a pattern, read on a worker of its volume.
FolderListing::Reading matchingFiles(const QString &folder, const QString &pattern)
{
    return FolderListing::Reading(folder, FolderListing::Kind::Files,
        [names = NamePattern(pattern)](const QString &name) { return names.matches(name); });
}

int buttonCode(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 2;
    case Qt::MiddleButton:
        return 4;
    default:
        return 0;
    }
}

int shiftCode(Qt::KeyboardModifiers modifiers)
{
    return (modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0) | (modifiers.testFlag(Qt::ControlModifier) ? 2 : 0)
        | (modifiers.testFlag(Qt::AltModifier) ? 4 : 0);
}

// The file as other programs take it from a drag: its URL, which audio
// programs and file managers read, and on X11 desktops GNOME's list of copied
// files, which the file managers of GNOME and its kin read, saying "copy".
QMimeData *fileToCopy(const QString &path)
{
    auto *data = new QMimeData;
    const QUrl url = QUrl::fromLocalFile(path);
    data->setUrls({url});
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    data->setData(QStringLiteral("x-special/gnome-copied-files"), QByteArray("copy\n") + url.toEncoded());
#endif
    return data;
}

void tellPress(FileList *list, const QMouseEvent *event)
{
    const int button = buttonCode(event->button());
    if (button != 0) {
        const QPoint position = event->position().toPoint();
        emit list->mouseDown(button, shiftCode(event->modifiers()), position.x(), position.y());
    }
}
}

class FileListModel : public KeptRowsModel<QString>
{
public:
    using KeptRowsModel::KeptRowsModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size()) {
            return {};
        }
        return m_rows.at(index.row());
    }

    const QStringList &names() const { return m_rows; }

    void fill(QStringList files)
    {
        announced = -1;
        resumeRow = -1;
        resetRows(std::move(files));
    }

    // More of the folder's names, or all of them anew: the entry selected
    // stays selected, and is not told again.
    void update(QStringList files)
    {
        const QString told = announced >= 0 ? m_rows.at(announced) : QString();
        announced = int(files.indexOf(told));
        if (told.isEmpty()) {
            announced = -1;
        }
        replaceRows(std::move(files), [](const QString &name) -> const QString & { return name; });
    }

    QString path;
    QString pattern = QStringLiteral("*");
    // The entry that click() last told about, so that each move tells once
    // whatever order the view reports current and selection in.
    int announced = -1;
    // After a refresh that dropped the selection, the row the arrow keys go on from.
    int resumeRow = -1;
    // The folder's reading while it lasts past the workers' bound.
    FolderListing::Reading reading;
};

namespace {
// Tells click() once for each entry that becomes the selected one.
void announceSelection(FileList *list, FileListModel *model)
{
    const int row = int(list->listIndex());
    if (row == model->announced) {
        return;
    }
    model->announced = row;
    if (row >= 0) {
        model->resumeRow = -1;
        emit list->click();
    }
}
}

FileList::FileList(QWidget *parent)
    : QListView(parent)
    , m_model(new FileListModel(this))
{
    setModel(m_model);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { announceSelection(this, m_model); });
}

FileList::~FileList() = default;

QString FileList::path() const
{
    return m_model->path;
}

void FileList::setPath(const QString &path)
{
    const QString folder = Drives::normalizeFolderPath(path);
    FolderListing::Reading reading = matchingFiles(folder, m_model->pattern);
    if (reading.wait()) {
        QStringList files = reading.take();
        m_model->reading = {};
        m_model->path = folder;
        m_model->fill(std::move(files));
        return;
    }
    // A share that answers late: what has come now, the rest as it comes.
    m_model->path = folder;
    m_model->fill(reading.soFar());
    follow(std::move(reading), true);
}

void FileList::setUnreadablePath(const QString &path)
{
    m_model->reading = {};
    m_model->path = Drives::normalizeFolderPath(path);
    m_model->fill({});
}

QString FileList::pattern() const
{
    return m_model->pattern;
}

void FileList::setPattern(const QString &pattern)
{
    m_model->pattern = pattern;
    if (m_model->path.isEmpty()) {
        return;
    }
    FolderListing::Reading reading = matchingFiles(m_model->path, pattern);
    if (!reading.wait()) {
        m_model->fill(reading.soFar());
        follow(std::move(reading), true);
        return;
    }
    m_model->reading = {};
    QStringList files;
    try {
        files = reading.take();
    } catch (const PlatformError &) {
        // The folder went away: nothing of it matches any more.
    }
    m_model->fill(std::move(files));
}

bool FileList::isListing() const
{
    return m_model->reading.isValid();
}

void FileList::follow(FolderListing::Reading reading, bool growing)
{
    m_model->reading = std::move(reading);
    FolderListing::Reading &pending = m_model->reading;
    if (growing) {
        pending.whenGrown(this, [this] {
            m_model->update(m_model->reading.soFar());
            emit listed();
        });
    }
    pending.whenOver(this, [this] {
        FolderListing::Reading over = std::move(m_model->reading);
        try {
            m_model->update(over.take());
        } catch (const PlatformError &error) {
            m_model->fill({});
            emit listed();
            emit refused(QString::fromStdString(error.what()));
            return;
        }
        emit listed();
    });
    pending.whenSilent(this, [this] { emit silent(FileFailures::silentShare(m_model->path)); });
}

QString FileList::fileName() const
{
    const qint64 index = listIndex();
    return index >= 0 ? m_model->names().at(index) : QString();
}

qint64 FileList::listIndex() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
}

void FileList::setListIndex(qint64 index)
{
    if (index < 0 || index >= m_model->names().size()) {
        selectionModel()->clear();
        return;
    }
    if (index == listIndex()) {
        emit click();
        return;
    }
    const QModelIndex entry = m_model->index(int(index));
    selectionModel()->setCurrentIndex(entry, QItemSelectionModel::ClearAndSelect);
    scrollTo(entry);
}

qint64 FileList::listCount() const
{
    return m_model->names().size();
}

QString FileList::list(qint64 index) const
{
    return index >= 0 && index < m_model->names().size() ? m_model->names().at(index) : QString();
}

void FileList::refresh()
{
    if (m_model->path.isEmpty()) {
        return;
    }
    const qint64 previous = listIndex();
    FolderListing::Reading reading = matchingFiles(m_model->path, m_model->pattern);
    if (!reading.wait()) {
        // What is shown stays until the new reading is over; nothing is selected meanwhile.
        selectionModel()->clear();
        m_model->resumeRow = int(previous);
        follow(std::move(reading), false);
        return;
    }
    QStringList files = reading.take();
    m_model->reading = {};
    m_model->fill(std::move(files));
    // Nothing stays selected: what the user acts on next is what they pick and hear next.
    m_model->resumeRow = int(previous);
}

void FileList::keyPressEvent(QKeyEvent *event)
{
    int code = 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        code = 13;
        break;
    case Qt::Key_Backspace:
        code = 8;
        break;
    default:
        if (!event->text().isEmpty()) {
            code = event->text().at(0).unicode();
        }
    }
    if (code != 0) {
        emit keyPress(code);
    }
    if (resumeAfterRefresh(event)) {
        return;
    }
    // A cursor without a selection (left by focus) would make the first
    // arrow skip the first entry; with none, moving starts at the top.
    if (listIndex() < 0 && currentIndex().isValid()) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    QListView::keyPressEvent(event);
}

bool FileList::resumeAfterRefresh(QKeyEvent *event)
{
    const bool down = event->key() == Qt::Key_Down;
    if (m_model->resumeRow < 0 || listIndex() >= 0 || (!down && event->key() != Qt::Key_Up)
        || event->modifiers() & ~Qt::KeypadModifier) {
        return false;
    }
    event->accept();
    const int row = down ? m_model->resumeRow : m_model->resumeRow - 1;
    if (row >= 0 && row < m_model->names().size()) {
        const QModelIndex entry = m_model->index(row);
        selectionModel()->setCurrentIndex(entry, QItemSelectionModel::ClearAndSelect);
        scrollTo(entry);
    }
    return true;
}

void FileList::mousePressEvent(QMouseEvent *event)
{
    m_held.row = -1;
    tellPress(this, event);
    // Only the left button selects; the right one is the program's own.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QModelIndex hit = indexAt(event->position().toPoint());
    const bool again = hit.isValid() && hit.row() == listIndex();
    QListView::mousePressEvent(event);
    // A press on the entry already selected plays it again. (The second
    // press of a double click comes as a double click event instead.)
    if (again && hit.row() == listIndex()) {
        emit click();
    }
    holdForDrag(event, hit.row());
}

void FileList::holdForDrag(const QMouseEvent *event, int row)
{
    m_held = {row >= 0 && row == listIndex() ? row : -1, event->position().toPoint()};
}

void FileList::mouseMoveEvent(QMouseEvent *event)
{
    if (m_held.row < 0 || !(event->buttons() & Qt::LeftButton)) {
        m_held.row = -1;
        QListView::mouseMoveEvent(event);
        return;
    }
    // The entry pressed is the one dragged: the pointer passing over others
    // selects and plays none of them.
    event->accept();
    if ((event->position().toPoint() - m_held.at).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    if (std::exchange(m_held.row, -1) == listIndex()) {
        dragOut();
    }
}

void FileList::mouseReleaseEvent(QMouseEvent *event)
{
    m_held.row = -1;
    QListView::mouseReleaseEvent(event);
}

void FileList::dragOut()
{
    const QModelIndex entry = currentIndex();
    // Qt deletes the drag once it is over.
    auto *drag = new QDrag(this);
    drag->setMimeData(fileToCopy(QDir(m_model->path).filePath(fileName())));
    const QRect place = visualRect(entry);
    drag->setPixmap(viewport()->grab(place));
    drag->setHotSpot(m_held.at - place.topLeft());
    // Only a copy is offered, and the answer is not acted on: whatever the
    // other program does, the file stays where it is.
    drag->exec(Qt::CopyAction);
}

void FileList::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click arrives as this event alone, and is
    // not told as a press: a double click is one gesture (two right presses
    // would delete twice).
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (!hit.isValid()) {
        return;
    }
    if (hit.row() != listIndex()) {
        setListIndex(hit.row());
    }
    emit dblClick();
    // The second press may be dragged on too, as the first could.
    holdForDrag(event, hit.row());
}

void FileList::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Scrolled once the event is over: blitting the list is no part of what
    // the sound waits for, nor the key event.
    const bool deferScroll = hasAutoScroll() && isVisible() && current.isValid();
    if (deferScroll) {
        setAutoScroll(false);
    }
    QListView::currentChanged(current, previous);
    if (deferScroll) {
        setAutoScroll(true);
        if (!std::exchange(m_scrollPosted, true)) {
            QMetaObject::invokeMethod(this, [this] {
                m_scrollPosted = false;
                if (currentIndex().isValid()) {
                    scrollTo(currentIndex());
                }
            }, Qt::QueuedConnection);
        }
    }
    announceSelection(this, m_model);
}
