#include "platform/widgets/drive_list.h"

#include <QEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>

#include "platform/files/file_failures.h"
#include "platform/files/file_workers.h"
#include "platform/files/folder_listing.h"
#include "platform/files/platform_error.h"

namespace {
constexpr int MountPointRole = Qt::UserRole; // where addItem() keeps its data

// What the list keeps beside its items: the drive that change() last
// announced, and a fresh look at the volumes whenever the user is about to
// pick one, so that media mounted since show up.
class DriveListState : public QObject
{
    Q_OBJECT

public:
    explicit DriveListState(DriveList *list)
        : QObject(list)
        , m_list(list)
    {
        // The filter sees events before the list handles them, so the items are fresh by the time
        // a popup opens or a key moves the selection.
        list->installEventFilter(this);
    }

    // Mount point of the drive last announced; it is updated before change() is emitted.
    QString announced;

    int indexOf(const QString &mountPoint) const
    {
        for (int i = 0; i < m_list->count(); ++i) {
            if (FolderListing::samePath(m_list->itemData(i, MountPointRole).toString(), mountPoint)) {
                return i;
            }
        }
        return -1;
    }

    QString mountPointAt(int index) const
    {
        return index >= 0 ? m_list->itemData(index, MountPointRole).toString() : QString();
    }

    // Reads the volumes again; the selection stays on its drive, which stays
    // listed even if it went away, so the selection never moves by itself.
    void reload()
    {
        QList<Item> items;
        const QList<Drive> drives = Drives::list();
        for (const Drive &drive : drives) {
            items.append({drive.value(), drive.mountPoint});
        }
        const int current = m_list->currentIndex();
        const QString selected = mountPointAt(current);
        const bool kept = std::any_of(items.cbegin(), items.cend(),
            [&](const Item &item) { return FolderListing::samePath(item.mountPoint, selected); });
        if (current >= 0 && !kept) {
            // Puts the vanished drive back at its old position, or at the end if the list got
            // shorter: with index 2 selected and only one volume left, it goes in at 1.
            items.insert(std::min(qsizetype(current), items.size()), Item{m_list->itemText(current), selected});
        }
        // Leaves the items alone when nothing differs, which is the usual case for a click or key
        // press.
        if (sameItems(items)) {
            return;
        }
        // Clearing and refilling move the current index, and adding to an empty combo box selects
        // the first item. Those signals are held back, and the selection is put back explicitly at
        // the end.
        const QSignalBlocker blocker(m_list);
        const QIcon icon = m_list->style()->standardIcon(QStyle::SP_DriveHDIcon);
        m_list->clear();
        for (const Item &item : std::as_const(items)) {
            m_list->addItem(icon, item.value, item.mountPoint);
        }
        m_list->setCurrentIndex(current >= 0 ? indexOf(selected) : -1);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_list && (event->type() == QEvent::MouseButtonPress
                || (event->type() == QEvent::KeyPress && picksDrive(static_cast<QKeyEvent *>(event)->key())))) {
            reload();
        }
        // The event is only observed; the base class lets it go on to the list.
        return QObject::eventFilter(watched, event);
    }

private:
    // Keys that open the list or move its selection.
    static bool picksDrive(int key)
    {
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_F4:
        case Qt::Key_Space:
        case Qt::Key_Select:
            return true;
        default:
            return false;
        }
    }

    struct Item
    {
        QString value;
        QString mountPoint;
    };

    bool sameItems(const QList<Item> &items) const
    {
        if (items.size() != m_list->count()) {
            return false;
        }
        for (int i = 0; i < m_list->count(); ++i) {
            // Both text and mount point count, so a volume whose drive value changed is also
            // redrawn.
            if (m_list->itemText(i) != items.at(i).value || mountPointAt(i) != items.at(i).mountPoint) {
                return false;
            }
        }
        return true;
    }

    DriveList *m_list;
};

// The list holds no pointer to its state; it is found as a direct child, which the constructor
// makes sure exists.
DriveListState *stateOf(const DriveList *list)
{
    return list->findChild<DriveListState *>(QString(), Qt::FindDirectChildrenOnly);
}

PlatformError notReady(const QString &drive)
{
    return FileFailures::error(FileFailures::Operation::OpenDrive, FileFailures::Cause::NotReady, drive);
}
}

DriveList::DriveList(QWidget *parent)
    : QComboBox(parent)
{
    auto *state = new DriveListState(this);
    state->reload();
    const int start = state->indexOf(Drives::startupDrive().mountPoint);
    setCurrentIndex(start >= 0 ? start : 0);
    state->announced = state->mountPointAt(currentIndex());

    // A volume's late answer (a share that was slow) shows in the list.
    connect(&Drives::watch(), &Drives::Watch::changed, state, &DriveListState::reload);

    connect(this, &QComboBox::activated, this, [this, state](int index) {
        const QString mountPoint = state->mountPointAt(index);
        if (index < 0 || FolderListing::samePath(mountPoint, state->announced)) {
            return;
        }
        state->announced = mountPoint;
        emit change();
    });
}

QString DriveList::drive() const
{
    return currentIndex() >= 0 ? currentText() : QString();
}

void DriveList::setDrive(const QString &value)
{
    DriveListState *state = stateOf(this);
    Drive found;
    if (!Drives::forPath(value, &found)) {
        throw FileFailures::error(FileFailures::Operation::OpenDrive,
            Drives::isDriveValue(value) ? FileFailures::Cause::NotReady : FileFailures::Cause::Missing, value);
    }
    // A drive that cannot be opened now (a drive with no medium) is not
    // taken; one whose share does not answer in time is, and its folder
    // fills when the share answers.
    const QString mountPoint = found.mountPoint;
    FileWorkers::Call<bool> listable = FileWorkers::ask(mountPoint, [mountPoint] { return FolderListing::canList(mountPoint); });
    if (listable.wait() && !listable.take()) {
        throw notReady(found.value());
    }
    int index = state->indexOf(found.mountPoint);
    if (index < 0 || itemText(index) != found.value()) {
        state->reload();
        index = state->indexOf(found.mountPoint);
    }
    if (index < 0) {
        throw notReady(found.value());
    }
    setCurrentIndex(index);
    if (FolderListing::samePath(found.mountPoint, state->announced)) {
        return;
    }
    // Announced before the signal, so that a handler that sets the drive back
    // sees a settled list and its own set ends the exchange.
    state->announced = found.mountPoint;
    emit change();
}

#include "drive_list.moc"
