// The main window driven as a user drives it, against real faults: volumes
// that turn read-only, fill up or go away, files changed behind its back,
// awkward names, links, large files and folders, and rights it lacks. After
// each, the window must still answer and no byte of the user's files may have
// been lost or changed.

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "destination/form2.h"
#include "main_window/form1.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/drive_list.h"
#include "platform/files/drives.h"
#include "platform/widgets/file_list.h"
#include "platform/media/media_engine.h"
#include "platform/widgets/media_player.h"
#include "platform/files/platform_error.h"
#include "platform/widgets/vb_colors.h"
#include "support/bind_mount.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/trash_home.h"
#include "support/tree_checksum.h"
#include "support/volumes.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The French status texts that the cases compare with Label2 word for word. Where a text holds
// %path, %dest, %name, %ko or %why, expand() fills it in before the comparison; the others are
// compared as they stand.
const QString Copied = QStringLiteral("Fichier copié !");
const QString NothingToCopy = QStringLiteral("Vous n'avez sélectionné aucun fichier à copier !");
const QString CannotDelete = QStringLiteral(
    "Suppression du fichier impossible ! Il est probablement sur un lecteur non effaçable (CD ou DVD).");
const QString SourceMissing = QStringLiteral("Copie impossible : le fichier source est introuvable !");
const QString SourceRefused = QStringLiteral("Copie impossible : lecture du fichier source refusée !");
const QString DestinationFull = QStringLiteral("Copie impossible : le disque de destination est plein !");
const QString DestinationRefused =
    QStringLiteral("Copie impossible : écriture refusée dans le dossier de destination !");
const QString DestinationGone = QStringLiteral("Copie impossible : le dossier de destination n'existe plus !");
// %path stands for the full path of the entry selected, so a message that names another file fails
// the comparison as surely as a message of the wrong kind.
const QString NotFound = QStringLiteral("Fichier introuvable ou illisible : %path");
const QString DestinationUnreachable = QStringLiteral("Le dossier de destination est inaccessible : %dest");
const QString Previewed = QStringLiteral("%path (%ko Ko)");
const QString DeletedForGood =
    QStringLiteral("« %name » a été supprimé définitivement : aucune corbeille n'a pu le recevoir.");
const QString KeptForNoTrash = QStringLiteral("« %name » a été conservé : la corbeille ne pouvait pas le recevoir.");
const QString ForGoodQuestion =
    QStringLiteral("La corbeille ne peut pas recevoir « %name » (%why). Le supprimer définitivement ? ");
// This and the next three texts are the reasons that take the place of %why in ForGoodQuestion. A
// case thus checks that the right reason is given, not merely that the question came up.
const QString NoTrashOnVolume = QStringLiteral("ce disque n'a pas de corbeille : disque en mémoire ou disque du système");
const QString MountedElsewhere = QStringLiteral("ce dossier est monté à un autre endroit que son disque");
const QString NameTooLong = QStringLiteral("son nom est trop long pour la corbeille");
const QString DiskFull = QStringLiteral("le disque est plein");
const QString Normal = QStringLiteral("normal");

// The user's files at the start of every case, each with its own bytes.
const QList<QPair<QString, int>> SourceFiles = {
    {QStringLiteral("a-kick.wav"), 3000}, {QStringLiteral("b-snare.wav"), 5000}, {QStringLiteral("c-hat.mp3"), 7000}};

// Bytes that depend on position and seed, so that two files of one size still differ when their
// seeds differ by less than 253. Each byte is in 1..253, never zero: with seed 1, byte 0 is 97 %
// 253 + 1 = 98 and byte 1 is 128 + 1 = 129. The i / 251 term shifts the pattern as it goes on, so
// that it does not simply repeat every 253 bytes.
QByteArray sample(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = char((i * 31 + seed * 97 + i / 251) % 253 + 1);
    }
    return data;
}

// Names are raw bytes here, as the file system keeps them.
bool writeRaw(const QByteArray &path, const QByteArray &data)
{
    // O_EXCL makes the call fail on a path that exists already, so a fixture cannot overwrite a
    // file or write through a link left at that name. The mode 0644 is still cut by the umask;
    // cases that need an exact mode set it afterwards with setMode().
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure, since a file cut off here would make the sizes and
    // checksums of the case mean something else.
    const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    // The close comes first in the condition so that the descriptor is given back even when the
    // write failed. Its own result counts too, because some write errors are reported no earlier
    // than that.
    return ::close(fd) == 0 && written;
}

// For names that can be written as text. Names that are not valid UTF-8 must go through
// writeRaw(), because a QString cannot carry their bytes.
bool writeFile(const QString &path, const QByteArray &data)
{
    return writeRaw(QFile::encodeName(path), data);
}

// Gives the three files the seeds 1, 2 and 3 in list order. Their sizes of 3000, 5000 and 7000
// bytes are shown rounded down in the window: 5000 / 1024 gives the "4 Ko" that the cases on
// b-snare.wav expect.
bool writeSourceFiles(const QString &folder)
{
    int seed = 0;
    for (const auto &[name, size] : SourceFiles) {
        if (!writeFile(folder + QLatin1Char('/') + name, sample(size, ++seed))) {
            return false;
        }
    }
    return true;
}

// The bytes of a path as the system calls want them. The result is a temporary, so a pointer taken
// from it with constData() holds only until the end of the full expression it is used in.
QByteArray raw(const QString &path)
{
    return QFile::encodeName(path);
}

// Turns the status line's colour into a word, so that a failed comparison reads "red" against
// "blue". A colour outside the three known ones comes out in hexadecimal and so matches no
// expectation.
QString colourName(quint32 colour)
{
    switch (colour) {
    case VbColor::Red:
        return QStringLiteral("red");
    case VbColor::Blue:
        return QStringLiteral("blue");
    case VbColor::ButtonText:
        return Normal;
    default:
        return QString::number(colour, 16);
    }
}

// The subfolders that a directory list shows below its open folder.
QStringList subfoldersShown(const DirList &list)
{
    QStringList names;
    const QAbstractItemModel *model = list.model();
    // The open folder is the list's current row, and what stands below it is taken to be its
    // subfolders. The order of the rows is kept, since callers compare whole lists or look at the
    // first and last name.
    const int open = list.currentIndex().row();
    for (int row = open + 1; row < model->rowCount(); ++row) {
        names << model->index(row, 0).data().toString();
    }
    return names;
}

// Opens a subfolder of the open folder by a double click, as the user does.
bool openSubfolder(DirList &list, const QString &name)
{
    const QAbstractItemModel *model = list.model();
    // The search starts below the open folder, so that a row above it with the same name, as in a
    // chain of folders all called b, is not taken for the subfolder.
    for (int row = list.currentIndex().row() + 1; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data().toString() == name) {
            list.scrollTo(index);
            // Lets the list lay its rows out where it scrolled to.
            QTest::qWait(0);
            // Deep rows are wider than the list: aim inside what is shown.
            const QRect rect = list.visualRect(index).intersected(list.viewport()->rect());
            // QTest sends a widget's double click alone; its first press comes first.
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
            // The return value tells that the row was found and double-clicked, not that the
            // folder opened. Callers compare the list's path afterwards; folderLinkLoop() relies
            // on this to notice the opening that is refused.
            QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, rect.center());
            return true;
        }
    }
    return false;
}

// The drive value that a drive list shows for a mount point.
QString driveValue(const DriveList &list, const QString &mountPoint)
{
    // An entry's text is the mount point, then " [" and more. Matching up to the bracket keeps
    // /mnt/a from being taken for /mnt/ab. An empty string comes back when the mount point is not
    // in the list.
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i).startsWith(mountPoint + QStringLiteral(" ["))) {
            return list.itemText(i);
        }
    }
    return QString();
}

// Picks a drive in a drive list as the user does: a click opens the list, the
// arrow keys go to the drive and Enter takes it. meanwhile runs while the list
// is open.
bool pickDrive(DriveList &list, const QString &mountPoint, const std::function<void()> &meanwhile = {})
{
    // Returns true once the list has closed again, which does not tell that the drive was
    // accepted. A caller must look at the drive and folder shown, as driveNotReady() does for a
    // volume that goes away under the pick.
    QTest::mouseClick(&list, Qt::LeftButton);
    QAbstractItemView *view = list.view();
    if (!waitFor([view] { return view->isVisible(); }, 2000)) {
        return false;
    }
    // The row is looked up while the volume is still mounted, before meanwhile can take it away. A
    // mount point that is not listed closes the popup again, so that it does not stay open over
    // the next step.
    const int index = list.findText(driveValue(list, mountPoint));
    if (index < 0) {
        list.hidePopup();
        return false;
    }
    // Here the list is open with the drive in it and nothing is chosen yet. An unmount at this
    // point gives the case of a drive that is on offer but gone by the time Enter takes it.
    if (meanwhile) {
        meanwhile();
    }
    // One arrow key per step towards the wanted row, up or down from wherever the list opened. The
    // limit of list.count() moves ends the loop if the keys do not move the current row.
    for (int moves = 0; view->currentIndex().row() != index && moves < list.count(); ++moves) {
        QTest::keyClick(view, view->currentIndex().row() < index ? Qt::Key_Down : Qt::Key_Up);
    }
    QTest::keyClick(view, Qt::Key_Return);
    return waitFor([view] { return !view->isVisible(); }, 2000);
}

// Runs one of the user's actions on the entry selected in the main window.
// A deletion's question is answered Yes; the question whether to delete for
// good a file that no trash takes is answered forGood. Returns the text of
// that question, "" when it was not asked.
QString perform(form1 &w, const QString &action, const QString &entry,
                const QString &forGood = QStringLiteral("Oui"))
{
    // Both answers are set up before the action, because a modal box holds up the key or click
    // that opened it until the box is closed. They stay in force to the end of the function,
    // whichever branch runs.
    ModalAnswer confirm(QStringLiteral("Suppression de fichier"),
                        [](QWidget *box) { pressButton(box, QStringLiteral("Oui")); });
    ModalAnswer forGoodQuestion(QStringLiteral("Suppression définitive"),
                                [&forGood](QWidget *box) { pressButton(box, forGood); });
    w.File1->setFocus();
    // Of the actions, "preview" and "subfolder" look the entry up by name. The others work on what
    // is selected already, so a caller must have clicked the file first; for them the entry may be
    // empty.
    if (action == QLatin1String("preview")) {
        clickEntry(w, rowOf(*w.File1, entry));
    } else if (action == QLatin1String("copy")) {
        QTest::keyClick(w.File1, Qt::Key_Return);
    } else if (action == QLatin1String("move")) {
        // The box is checked for this one key press and cleared again. Left checked, it would turn
        // a later "copy" in the same case into a move that deletes the source.
        w.CheckCouper->setChecked(true);
        QTest::keyClick(w.File1, Qt::Key_Return);
        w.CheckCouper->setChecked(false);
    } else if (action == QLatin1String("replay")) {
        // Set and cleared around one Enter, like the box for moving, so that the option does not
        // reach the actions that follow in the same case.
        w.CheckReplay->setChecked(true);
        QTest::keyClick(w.File1, Qt::Key_Return);
        w.CheckReplay->setChecked(false);
    } else if (action == QLatin1String("delete")) {
        // Backspace sent to the file list deletes the selected file. The same key sent to Dir1 in
        // the "up" branch opens the folder above, so the widget it is sent to decides what
        // happens.
        QTest::keyClick(w.File1, Qt::Key_Backspace);
    } else if (action == QLatin1String("command5")) {
        QTest::mouseClick(w.Command5, Qt::LeftButton);
    } else if (action == QLatin1String("right click")) {
        w.CheckDeleteDroit->setChecked(true);
        // The click goes to the row that is selected already, with button number 2. The option
        // that makes such a click delete is on for this click alone.
        clickEntry(w, int(w.File1->listIndex()), 2);
        w.CheckDeleteDroit->setChecked(false);
    } else if (action == QLatin1String("command4")) {
        QTest::mouseClick(w.Command4, Qt::LeftButton);
    } else if (action == QLatin1String("subfolder")) {
        openSubfolder(*w.Dir1, entry);
    } else if (action == QLatin1String("up")) {
        w.Dir1->setFocus();
        QTest::keyClick(w.Dir1, Qt::Key_Backspace);
    } else if (action != QLatin1String("none")) {
        // A misspelt action in a data row does nothing but leave this warning, and the comparisons
        // after it then run on an untouched window. The value "none" is the way to ask for no
        // action on purpose.
        qWarning("perform: no action '%s'", qPrintable(action));
    }
    return forGoodQuestion.seenText();
}

// The window still answers: its event loop turns and a further key gets the
// reply it should.
bool stillAnswers(form1 &w)
{
    // A timer of zero length fires when the event loop next runs. If it does not within five
    // seconds, the window is taken to be stuck, and the key press below is not tried.
    bool turned = false;
    QTimer::singleShot(0, &w, [&turned] { turned = true; });
    if (!waitFor([&turned] { return turned; }, 5000)) {
        qWarning("the event loop no longer turns");
        return false;
    }
    // This clears the selection and overwrites the status line, so a case calls stillAnswers()
    // last, after it has compared captions and selection. With nothing selected, Enter has no file
    // to copy, and the check itself changes nothing on disk.
    w.File1->setListIndex(-1);
    w.File1->setFocus();
    QTest::keyClick(w.File1, Qt::Key_Return);
    // Text and colour are both compared, so that a right caption left in the wrong colour counts
    // as a wrong reply as well.
    if (w.Label2->caption() != NothingToCopy || w.Label2->foreColor() != VbColor::Red) {
        qWarning("Enter with nothing selected gave '%s'", qPrintable(w.Label2->caption()));
        return false;
    }
    return true;
}

// Replaces each %key by its value: "%path (%ko Ko)" with path /x/b-snare.wav and ko 4 becomes
// "/x/b-snare.wav (4 Ko)". Keys the text does not use are ignored, and a text without any comes
// back unchanged, so one map can serve all the rows of a case.
QString expand(QString text, const QMap<QString, QString> &values)
{
    // The keys are taken in sorted order, each over the whole text, values put in earlier
    // included. No key may therefore be the beginning of another, and a value should not contain a
    // later key with its percent sign.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        text.replace(QLatin1Char('%') + it.key(), it.value());
    }
    return text;
}

// Builds lines of the form "+ path" or "- path", the form in which treeChanges() reports, with the
// path passed through shownPath() so that unprintable bytes can be compared and read in a failure.
QStringList changeLines(std::initializer_list<QByteArray> paths, char sign)
{
    QStringList lines;
    for (const QByteArray &path : paths) {
        lines << QString(QLatin1Char(sign)) + QLatin1Char(' ') + shownPath(path);
    }
    return lines;
}

// Several paths must be given in the order in which treeChanges() lists them, since the comparison
// is between ordered lists.
QStringList added(std::initializer_list<QByteArray> paths)
{
    return changeLines(paths, '+');
}

QStringList removed(std::initializer_list<QByteArray> paths)
{
    return changeLines(paths, '-');
}

// What the user's folders held before an action, to compare with afterwards.
class Watch
{
public:
    // Takes the snapshot at once, so it belongs after the last step of the set-up and before the
    // action under test. Damage that a case does on purpose, such as removing a folder, then does
    // not count as a change made by the window.
    void add(const QString &name, const QString &folder)
    {
        m_folders.append({name, folder, treeState(folder)});
    }

    // The changes since add(), folder by folder, for one QCOMPARE.
    QMap<QString, QStringList> changes() const
    {
        // Each folder is read again on every call and compared with its first snapshot. A folder
        // without changes gets no entry, so an empty map means that nothing changed anywhere, and
        // a folder left out of the expected map is thereby required to be untouched.
        QMap<QString, QStringList> result;
        for (const Folder &folder : m_folders) {
            const QStringList lines = treeChanges(folder.before, treeState(folder.path));
            if (!lines.isEmpty()) {
                result.insert(folder.name, lines);
            }
        }
        return result;
    }

    // The snapshot taken by add() for that name, where a case finds the state of a file that has
    // since been deleted or moved. The reference points into m_folders, so it should not be kept
    // across another add().
    const TreeState &before(const QString &name) const
    {
        for (const Folder &folder : m_folders) {
            if (folder.name == name) {
                return folder.before;
            }
        }
        // An unknown name gives an empty state. It is static because the function returns a
        // reference, which must outlive the call.
        static const TreeState none;
        return none;
    }

private:
    struct Folder
    {
        QString name;
        QString path;
        // Maps each path below the folder to a short description. A regular file's starts with
        // "file" and its size, as in "file 2500 ", and a link's is "link " and its target, so a
        // copy of a link's content can be told from a copy of the link.
        TreeState before;
    };
    QList<Folder> m_folders;
};

using Changes = QMap<QString, QStringList>;

// --- The unprivileged child ------------------------------------------------
//
// The suite runs as root, whom the kernel lets read and write anything. The
// cases about rights run this program again as user nobody, on a job given as
// JSON, and read its outcome back from one line of its output.

const QByteArray ResultMark = "RESULT ";

// One plugin registry for every child, in a folder that user may write.
QString childRegistry()
{
    // Made on the first call and kept until the program ends, so that the children share one
    // GStreamer registry and need not each scan the plugins anew.
    static QTemporaryDir folder;
    static const QString registry = [] {
        // The folder is handed to the unprivileged user because the child itself writes the
        // registry there. If any step fails the path stays empty.
        const bool ready = folder.isValid() && openToUnprivileged(folder.path())
            && ::chown(QFile::encodeName(folder.path()).constData(), unprivilegedId, unprivilegedId) == 0;
        return ready ? folder.path() + QStringLiteral("/registry.bin") : QString();
    }();
    return registry;
}

// The other side of runChild(): takes the job from argv[2], drives a window with it and prints one
// result line. A missing argument gives an empty job, in which the absent fields read as empty
// strings.
int childMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QJsonObject job = QJsonDocument::fromJson(QByteArray(argc > 2 ? argv[2] : "")).object();
    // Must come before the window is made, because GLib reads the place of the home trash once and
    // keeps it. If it was read already, the child gives up with exit code 1, which the parent
    // treats as no result.
    if (!useTrashHome(job.value(QStringLiteral("trash")).toString())) {
        std::fputs("GLib had read another home folder\n", stdout);
        return 1;
    }
    // Set before the window starts, since GStreamer looks at this variable when it is initialised.
    qputenv("GST_REGISTRY", job.value(QStringLiteral("registry")).toString().toUtf8());
    QJsonObject result;
    {
        // The window lives in this inner block and is destroyed before the result is printed. A
        // child that crashes while closing its window therefore prints no result, and the parent's
        // case fails.
        std::unique_ptr<form1> window = startMainWindow(job.value(QStringLiteral("start")).toString());
        form1 &w = *window;
        const QString browse = job.value(QStringLiteral("browse")).toString();
        if (!browse.isEmpty()) {
            // A folder that cannot be opened makes setPath() throw. The refusal is noted in the
            // result and the job goes on with the folder shown before; the note then appears in
            // the parent's failure message along with the rest of the output.
            try {
                w.Dir1->setPath(browse);
            } catch (const PlatformError &error) {
                result.insert(QStringLiteral("browseRefused"), QString::fromStdString(error.what()));
            }
        }
        const QString destination = job.value(QStringLiteral("destination")).toString();
        if (!destination.isEmpty()) {
            w.Label1->setCaption(destination);
        }
        const QString selected = job.value(QStringLiteral("select")).toString();
        // Left out for jobs whose entry is a folder, or that have no entry, since the file list
        // would have no such row to click.
        if (!selected.isEmpty()) {
            clickEntry(w, rowOf(*w.File1, selected));
        }
        // The question about deleting for good is answered with the default "Oui". That is what
        // makes the row with another user's home trash end in a file deleted for good.
        perform(w, job.value(QStringLiteral("action")).toString(), job.value(QStringLiteral("entry")).toString());
        result.insert(QStringLiteral("status"), w.Label2->caption());
        result.insert(QStringLiteral("colour"), colourName(w.Label2->foreColor()));
        result.insert(QStringLiteral("dir"), w.Dir1->path());
        result.insert(QStringLiteral("files"), w.File1->path());
        // Filled in last because stillAnswers() puts its own text into the status line; the
        // caption and colour of the action have been recorded by then.
        result.insert(QStringLiteral("answers"), stillAnswers(w));
    }
    // The mark at the start of the line lets the parent find the result among whatever Qt, GLib or
    // GStreamer print. Compact JSON keeps the whole result on that one line.
    std::fputs((ResultMark + QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n').constData(), stdout);
    return 0;
}

// An empty result means that the child failed or said nothing usable. The output then carries its
// exit code and all it printed, for the failure message.
struct ChildOutcome
{
    QJsonObject result;
    QString output;
};

// Runs the copy of this program that the unprivileged user can execute, with the job as its second
// argument. It does not judge the outcome: the caller has to check that result is not empty.
ChildOutcome runChild(const QJsonObject &job)
{
    QByteArray output;
    const int code = runAsUnprivileged(
        {programCopyForUnprivileged(), QStringLiteral("--as-child"),
         QString::fromUtf8(QJsonDocument(job).toJson(QJsonDocument::Compact))},
        &output, 60000);
    ChildOutcome outcome;
    outcome.output = QStringLiteral("exit %1: %2").arg(code).arg(QString::fromUtf8(output));
    for (const QByteArray &line : output.split('\n')) {
        // A result line counts only with exit code 0, so a child that printed its result and then
        // failed is not taken for a success. If there were several such lines, the last would
        // stand.
        if (code == 0 && line.startsWith(ResultMark)) {
            outcome.result = QJsonDocument::fromJson(line.mid(ResultMark.size())).object();
        }
    }
    return outcome;
}

// lchown() changes a link itself and not the file it points to, so giving the user an entry cannot
// give away something outside the test area.
bool chownToUnprivileged(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), unprivilegedId, unprivilegedId) == 0;
}

// Unlike the mode given to open() or mkdir(), the mode given to chmod() is not cut by the umask,
// so the rights of a fixture are exactly those written in the case.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}
} // namespace

// Each case gets a fresh window on a fresh source folder from init(), and cleanup() takes the
// window away again. A typical case prepares a fault, records the folders in a Watch, performs one
// action, then compares the status line, its colour and the changes on disk, and ends with
// stillAnswers().
class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before all the cases, and init() and cleanup() around each row of
    // each case. A slot whose name ends in _data supplies the rows for the slot named before that
    // ending.
    void initTestCase();
    void init();
    void cleanup();

    void startedInRemovedFolder();
    void readOnlyVolume_data();
    void readOnlyVolume();
    void destinationFaults_data();
    void destinationFaults();
    void browsedFolderGone_data();
    void browsedFolderGone();
    void driveNotReady_data();
    void driveNotReady();

    void changedBehindTheBack_data();
    void changedBehindTheBack();
    void unprivileged_data();
    void unprivileged();

    void deleteAndTheTrash_data();
    void deleteAndTheTrash();
    void forGoodOnlyWhenTheUserSaysSo_data();
    void forGoodOnlyWhenTheUserSaysSo();

    void names_data();
    void names();
    void undecodableNames();
    void lookAlikeNames();

    void linkToFile_data();
    void linkToFile();
    void unlistedEntries_data();
    void unlistedEntries();
    void folderLinkLoop();

    void sizes_data();
    void sizes();
    void hundredThousandFiles();
    void fiveThousandSubfolders();

private:
    // Gives an empty string when volumes can be mounted, otherwise the reason for skipping. The
    // QSKIP stays in the case itself, because it works by returning from the function it is
    // written in.
    QString requireMount();
    QString trash() const;
    QString selectedPath(const QString &name) const;
    bool rereadSource();
    bool openInSource(const QString &folder);

    // One home for the trash for the whole run, where the folders below are renewed for each row:
    // the place cannot be changed again once GLib has read it. What lies in it is cleared by
    // init() instead.
    std::unique_ptr<QTemporaryDir> m_trashHome;
    std::unique_ptr<QTemporaryDir> m_source;
    std::unique_ptr<QTemporaryDir> m_destination;
    // Declared last, so it is destroyed first, while the folders it shows still exist.
    std::unique_ptr<form1> m_window;
};

void TestFaults::initTestCase()
{
    // Deletions of the window go to a trash of the test's own, never the user's.
    m_trashHome = std::make_unique<QTemporaryDir>();
    QVERIFY(m_trashHome->isValid());
    // Done before any window exists, for a deletion made earlier would fix GLib on the real home
    // folder.
    QVERIFY(useTrashHome(m_trashHome->path()));
}

void TestFaults::init()
{
    // An empty trash for each case, so that what a case sent there is all there is.
    QVERIFY(QDir(m_trashHome->path() + QStringLiteral("/Trash")).removeRecursively());
    // The trash is created empty, files folder included, so that a Watch on it has a folder to
    // read before anything has been deleted.
    QVERIFY(QDir().mkpath(trash()));
    // Assigning a new object removes the previous row's folder and its contents. The window that
    // showed it has been closed by cleanup() at that point.
    m_source = std::make_unique<QTemporaryDir>();
    m_destination = std::make_unique<QTemporaryDir>();
    QVERIFY(m_source->isValid() && m_destination->isValid());
    QVERIFY(writeSourceFiles(m_source->path()));
    m_window = startMainWindow(m_source->path());
    QCOMPARE(m_window->File1->listCount(), qint64(SourceFiles.size()));
    // The destination is the caption of Label1: what stands there is where a copy goes. Setting it
    // here spares most cases the destination dialog.
    m_window->Label1->setCaption(m_destination->path());
}

void TestFaults::cleanup()
{
    m_window.reset();
    // A case may leave the process in a folder that is about to be removed, as
    // startedInRemovedFolder() does. Going back to a lasting folder keeps the next case from
    // starting in one that is gone.
    QDir::setCurrent(QDir::tempPath());
}

QString TestFaults::requireMount()
{
    QString reason;
    return canMount(&reason) ? QString() : QStringLiteral("volumes cannot be mounted here: ") + reason;
}

QString TestFaults::trash() const
{
    // Only the files half of the trash. The records lie in the info folder beside it, so a file
    // sent to the trash shows up in a Watch on this folder as one line and not two.
    return m_trashHome->path() + QStringLiteral("/Trash/files");
}

QString TestFaults::selectedPath(const QString &name) const
{
    // Built from the folder open at the moment of the call. A case whose action changes the folder
    // has to take the path before that action.
    return m_window->Dir1->path() + QLatin1Char('/') + name;
}

// Has the lists read the source folder again, as the user would: up, and
// back into it.
bool TestFaults::rereadSource()
{
    form1 &w = *m_window;
    perform(w, QStringLiteral("up"), QString());
    // Goes through the list by name, so the source folder must still be in its parent. The path is
    // compared as well, because openSubfolder() reports that it clicked, not that the folder
    // opened.
    return openSubfolder(*w.Dir1, QFileInfo(m_source->path()).fileName()) && w.Dir1->path() == m_source->path();
}

// Opens a folder made in the source folder since the lists read it.
bool TestFaults::openInSource(const QString &folder)
{
    // Works for a direct subfolder of the source folder. The reread comes first because the folder
    // was made after the window had listed its parent.
    return rereadSource() && openSubfolder(*m_window->Dir1, folder)
        && m_window->Dir1->path() == m_source->filePath(folder);
}

// --- Volumes ----------------------------------------------------------------

void TestFaults::startedInRemovedFolder()
{
    // Started from a folder that was removed while the shell stood in it.
    m_window.reset();
    QTemporaryDir place;
    QVERIFY(place.isValid());
    QVERIFY(QDir::setCurrent(place.path()));
    // Linux lets a process's current folder be removed. The process then stands in a folder
    // without a name, and asking for the current path fails; this is the state in which the window
    // has to start.
    QVERIFY(QDir().rmdir(place.path()));
    auto window = std::make_unique<form1>();
    ModalAnswer question(QStringLiteral("Définir un répertoire de destination"),
                         [](QWidget *box) { pressButton(box, QStringLiteral("Non")); });
    // load() is called by hand on a window of the case's own, so that no start folder is chosen
    // for it. The question about a destination folder comes up during this call, which is why its
    // answer is ready beforehand.
    window->load();
    QVERIFY(question.answered());
    const QString shown = window->Dir1->path();
    // Which folder the window falls back to is left open. What is required is that it exists and
    // that both lists and the status line agree on it.
    QVERIFY2(QFileInfo(shown).isDir(), qPrintable(shown));
    QCOMPARE(window->File1->path(), shown);
    QCOMPARE(window->Label2->caption(), shown);
    QVERIFY(stillAnswers(*window));
}

void TestFaults::readOnlyVolume_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("copied");

    QTest::newRow("previewed") << "preview" << Previewed << Normal << false;
    QTest::newRow("copied") << "copy" << Copied << "blue" << true;
    // The copy is made and then the source cannot be deleted. The status line must tell of the
    // second step, in red, though the destination has gained its file.
    QTest::newRow("copied, source deletion refused") << "move" << CannotDelete << "red" << true;
    QTest::newRow("deleted") << "delete" << CannotDelete << "red" << false;
}

void TestFaults::readOnlyVolume()
{
    QFETCH(QString, action);
    QFETCH(QString, status);
    QFETCH(QString, colour);
    QFETCH(bool, copied);
    if (const QString why = requireMount(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    form1 &w = *m_window;
    TmpfsVolume cd(1024 * 1024);
    QVERIFY2(cd.isMounted(), qPrintable(cd.error()));
    QVERIFY(writeSourceFiles(cd.path()));
    // The files are written first and the volume made read-only afterwards, which gives a disc
    // that can be read but neither written nor emptied.
    QVERIFY(cd.remountReadOnly());

    // The user picks the disc in the drive list: its root is listed.
    QVERIFY(pickDrive(*w.Drive1, cd.path()));
    QCOMPARE(w.Dir1->path(), cd.path());
    QCOMPARE(w.Label2->caption(), cd.path());
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (3)"));

    Watch watch;
    watch.add(QStringLiteral("disc"), cd.path());
    watch.add(QStringLiteral("destination"), m_destination->path());
    watch.add(QStringLiteral("trash"), trash());
    const QString name = QStringLiteral("b-snare.wav");
    // The file is selected before the action, since all but the preview work on the selection. For
    // "preview" this makes two clicks on one entry, which changes nothing in what is expected.
    clickEntry(w, rowOf(*w.File1, name));
    perform(w, action, name);

    QCOMPARE(w.Label2->caption(), expand(status, {{QStringLiteral("path"), selectedPath(name)},
                                                  {QStringLiteral("ko"), QStringLiteral("4")}}));
    QCOMPARE(colourName(w.Label2->foreColor()), colour);
    // The disc and the trash never appear in the expected changes. A deletion that failed
    // half-way, leaving something in the trash, would show up as an extra folder in the map.
    Changes expected;
    if (copied) {
        expected.insert(QStringLiteral("destination"), added({"b-snare.wav"}));
    }
    QCOMPARE(watch.changes(), expected);
    if (copied) {
        QCOMPARE(treeState(m_destination->path()).value("b-snare.wav"),
                 watch.before(QStringLiteral("disc")).value("b-snare.wav"));
    }
    QVERIFY(stillAnswers(w));
}

void TestFaults::destinationFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("copied");
    // What the status line should say when the destination is then opened from the main window.
    // The bare "%dest" means that the folder opens and its path is shown; any other text is a
    // refusal in red.
    QTest::addColumn<QString>("command4Status");

    // A copy with "delete the source" on: the source may go only with a copy made.
    QTest::newRow("full volume") << "full" << DestinationFull << false << "%dest";
    QTest::newRow("read-only volume") << "readonly" << DestinationRefused << false << "%dest";
    QTest::newRow("folder removed after it was chosen")
        << "removed" << DestinationGone << false << DestinationUnreachable;
    QTest::newRow("folder replaced by a file after it was chosen")
        << "file" << DestinationGone << false << DestinationUnreachable;
    QTest::newRow("volume unmounted, its mount point removed")
        << "unmounted" << DestinationGone << false << DestinationUnreachable;
    // The folder left behind is what the path names now; the copy goes there.
    QTest::newRow("volume unmounted, its empty mount point left")
        << "unmounted-left" << Copied << true << "%dest";
}

void TestFaults::destinationFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, status);
    QFETCH(bool, copied);
    QFETCH(QString, command4Status);
    form1 &w = *m_window;
    // These two faults need no volume, so their rows run even where mounting is not allowed.
    if (fault != QLatin1String("removed") && fault != QLatin1String("file")) {
        if (const QString why = requireMount(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
    }
    std::unique_ptr<TmpfsVolume> volume;
    std::unique_ptr<BindMount> mount;
    QString destination = m_destination->path();
    if (fault == QLatin1String("full") || fault == QLatin1String("readonly")) {
        volume = std::make_unique<TmpfsVolume>(256 * 1024);
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        destination = volume->path();
        if (fault == QLatin1String("full")) {
            // The room is used up before the folder is chosen. The 3000 bytes of a-kick.wav then
            // find no place, although the folder itself can still be opened and listed.
            QVERIFY(fillVolume(destination));
        } else {
            QVERIFY(volume->remountReadOnly());
        }
    } else if (fault.startsWith(QLatin1String("unmounted"))) {
        // The row's destination folder is shown a second time at another path, and that path is
        // the one chosen. After the unmount the original folder is still there, so the case can
        // check that nothing was written to the volume that went away.
        mount = std::make_unique<BindMount>(m_destination->path());
        QVERIFY2(mount->isMounted(), qPrintable(mount->error()));
        destination = mount->path();
    }

    // Chosen in the destination dialog while it was fine.
    ModalAnswer dialog(QStringLiteral("Répertoire de destination"), [&](QWidget *modal) {
        // The choice goes through the real dialog while the folder is in order. The fault is made
        // after it, so the window holds a destination that was valid when it was picked.
        qobject_cast<Form2 *>(modal)->Dir2->setPath(destination);
        pressButton(modal, QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(w.Command2, Qt::LeftButton);
    QVERIFY(dialog.answered());
    QCOMPARE(w.Label1->caption(), destination);

    const QByteArray stranger = sample(900, 9);
    if (fault == QLatin1String("removed")) {
        QVERIFY(QDir(destination).removeRecursively());
    } else if (fault == QLatin1String("file")) {
        QVERIFY(QDir(destination).removeRecursively());
        // A file of 900 known bytes takes the folder's name. A copy that wrote to the path without
        // checking that it is a folder would overwrite it, and the comparison of these bytes below
        // would show that.
        QVERIFY(writeFile(destination, stranger));
    } else if (fault.startsWith(QLatin1String("unmounted"))) {
        QVERIFY2(mount->unmountLazily(), qPrintable(mount->error()));
        if (fault == QLatin1String("unmounted")) {
            // rmdir() takes away an empty folder that is not a mount point, so its success also
            // shows that the volume is really detached. In the "unmounted-left" row this step is
            // left out and the empty folder stays.
            QVERIFY(QDir().rmdir(destination));
        }
    }

    // The snapshots follow the fault, so that the removal or the unmounting is not itself counted
    // among the changes.
    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());
    watch.add(QStringLiteral("destination"), destination);
    watch.add(QStringLiteral("trash"), trash());
    if (mount) {
        watch.add(QStringLiteral("unmounted volume"), m_destination->path());
    }
    const QString name = QStringLiteral("a-kick.wav");
    clickEntry(w, rowOf(*w.File1, name));
    perform(w, QStringLiteral("move"), name);

    QCOMPARE(w.Label2->caption(), status);
    QCOMPARE(colourName(w.Label2->foreColor()), copied ? QStringLiteral("blue") : QStringLiteral("red"));
    // Without a copy the map stays empty, so the source must still be there and the trash must
    // have received nothing. With one, the file leaves the source, appears in the destination and
    // is in the trash.
    Changes expected;
    if (copied) {
        expected.insert(QStringLiteral("source"), removed({"a-kick.wav"}));
        expected.insert(QStringLiteral("destination"), added({"a-kick.wav"}));
        expected.insert(QStringLiteral("trash"), added({"a-kick.wav"}));
    }
    QCOMPARE(watch.changes(), expected);
    if (fault == QLatin1String("file")) {
        QFile left(destination);
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readAll(), stranger);
    }
    if (copied) {
        // The state from before the move is compared with both the copy and the trashed original,
        // so neither may be cut short or altered on the way.
        const QByteArray original = watch.before(QStringLiteral("source")).value("a-kick.wav");
        QCOMPARE(treeState(destination).value("a-kick.wav"), original);
        QCOMPARE(treeState(trash()).value("a-kick.wav"), original);
    }

    // The button that opens the destination folder in the lists.
    perform(w, QStringLiteral("command4"), QString());
    const QString expectedText = expand(command4Status, {{QStringLiteral("dest"), destination}});
    QCOMPARE(w.Label2->caption(), expectedText);
    QCOMPARE(colourName(w.Label2->foreColor()),
             command4Status == QLatin1String("%dest") ? Normal : QStringLiteral("red"));
    if (command4Status == QLatin1String("%dest")) {
        QCOMPARE(w.Dir1->path(), destination);
        QCOMPARE(w.File1->path(), destination);
    } else {
        // After a refusal the case asks no more than that the folder shown exists, whichever it
        // is.
        QVERIFY(QFileInfo(w.Dir1->path()).isDir());
    }
    QVERIFY(stillAnswers(w));
}

void TestFaults::browsedFolderGone_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("folderAfter");

    for (const char *how : {"volume unmounted", "folder removed"}) {
        // Takes what follows the first space: "volume unmounted" gives "unmounted" and "folder
        // removed" gives "removed". The full wording goes into the row's name.
        const QString gone = QString::fromLatin1(how).section(QLatin1Char(' '), 1);
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::addRow("%s, %s", how, what) << gone;
        };
        // The entry, the status, its colour and the folder shown afterwards follow in column
        // order. "%gone" in the last column means that the list stays on the vanished folder and
        // does not jump elsewhere.
        row("preview") << "preview" << "b-snare.wav" << NotFound << "red" << "%gone";
        row("copy") << "copy" << "b-snare.wav" << SourceMissing << "red" << "%gone";
        row("copy and delete the source") << "move" << "b-snare.wav" << SourceMissing << "red" << "%gone";
        row("delete") << "delete" << "b-snare.wav" << CannotDelete << "red" << "%gone";
        row("go to the destination") << "command4" << "" << "%dest" << Normal << "%dest";
        // The list refuses a folder that went too and stays put.
        row("open a subfolder") << "subfolder" << "Drums" << Previewed << Normal << "%gone";
        row("open the folder above") << "up" << "" << "%above" << Normal << "%above";
        row("a format turned off") << "filter" << "" << Previewed << Normal << "%gone";
    }
}

void TestFaults::browsedFolderGone()
{
    QFETCH(QString, how);
    QFETCH(QString, action);
    QFETCH(QString, entry);
    QFETCH(QString, status);
    QFETCH(QString, colour);
    QFETCH(QString, folderAfter);
    const bool unmounted = how == QLatin1String("unmounted");
    if (const QString why = requireMount(); unmounted && !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    form1 &w = *m_window;
    QTemporaryDir files;
    QVERIFY(files.isValid());
    // For the volume the files lie in a folder of their own that is mounted at a second place;
    // otherwise they lie in a subfolder of the source folder, which can simply be removed.
    const QString folder = unmounted ? files.path() : m_source->filePath(QStringLiteral("Browsed"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/Drums")));
    QVERIFY(writeSourceFiles(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/Drums/k.wav"), "k"));
    std::unique_ptr<BindMount> volume;
    QString browsed = folder;
    if (unmounted) {
        volume = std::make_unique<BindMount>(folder);
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        browsed = volume->path();
        QVERIFY(pickDrive(*w.Drive1, browsed));
    } else {
        QVERIFY(openInSource(QStringLiteral("Browsed")));
    }
    QCOMPARE(w.Dir1->path(), browsed);
    const QString name = QStringLiteral("b-snare.wav");
    clickEntry(w, rowOf(*w.File1, name));
    // Taken now because two of the actions move the window to another folder, and the expected
    // text may still have to name the file selected here.
    const QString path = selectedPath(name);
    QCOMPARE(w.Label2->caption(), path + QStringLiteral(" (4 Ko)"));

    // Pulled out, or removed, while the player still holds the file.
    Watch watch;
    if (unmounted) {
        QVERIFY2(volume->unmountLazily(), qPrintable(volume->error()));
        // Both the folder behind the mount and the place where it was mounted are watched. An
        // action on the old path must neither reach the detached files nor leave anything at the
        // empty mount point.
        watch.add(QStringLiteral("volume"), folder);
        watch.add(QStringLiteral("mount point"), browsed);
    } else {
        QVERIFY(QDir(folder).removeRecursively());
        watch.add(QStringLiteral("source"), m_source->path());
    }
    watch.add(QStringLiteral("destination"), m_destination->path());
    watch.add(QStringLiteral("trash"), trash());
    if (action == QLatin1String("filter")) {
        // Clicking the box makes the window filter its file list while the folder is gone.
        // perform() has no such action, so it is done here.
        QTest::mouseClick(w.CheckMp3, Qt::LeftButton);
    } else {
        perform(w, action, entry);
    }

    const QMap<QString, QString> values = {{QStringLiteral("path"), path},
                                           {QStringLiteral("ko"), QStringLiteral("4")},
                                           {QStringLiteral("dest"), m_destination->path()},
                                           {QStringLiteral("gone"), browsed},
                                           {QStringLiteral("above"), QFileInfo(browsed).path()}};
    QCOMPARE(w.Label2->caption(), expand(status, values));
    QCOMPARE(colourName(w.Label2->foreColor()), colour);
    // Some rows expect the path of a folder that no longer exists. The file list is then required
    // to name the same folder as the directory list, so that the two never drift apart.
    QCOMPARE(w.Dir1->path(), expand(folderAfter, values));
    QCOMPARE(w.File1->path(), w.Dir1->path());
    QCOMPARE(watch.changes(), Changes());
    QVERIFY(stillAnswers(w));
}

void TestFaults::driveNotReady_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("set to the drive value of a volume gone") << "set";
    QTest::newRow("picked in the drive list as it goes") << "picked";
    QTest::newRow("picked in the destination dialog as it goes") << "dialog";
}

void TestFaults::driveNotReady()
{
    QFETCH(QString, how);
    if (const QString why = requireMount(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    form1 &w = *m_window;
    TmpfsVolume volume(256 * 1024);
    QVERIFY2(volume.isMounted(), qPrintable(volume.error()));
    QVERIFY(writeFile(volume.path() + QStringLiteral("/x.wav"), "x"));
    // The folder, the drive and the status text from before the fault are what a refused drive
    // must leave or bring back.
    const QString folder = w.Dir1->path();
    const QString drive = w.Drive1->drive();
    clickEntry(w, 0);
    const QString preview = w.Label2->caption();
    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());

    if (how == QLatin1String("set")) {
        QVERIFY(pickDrive(*w.Drive1, volume.path()));
        const QString value = w.Drive1->drive();
        QVERIFY(pickDrive(*w.Drive1, Drives::startupDrive().mountPoint));
        // Going back to the startup drive has to reopen the folder shown there before, not the top
        // of the drive. The later comparisons with this folder depend on it.
        QCOMPARE(w.Dir1->path(), folder);
        QVERIFY(volume.unmount());
        // Setting a drive from code reports the failure as an exception, where a pick by the user
        // ends in a message in the status line. Drive and folder must be unchanged after it.
        QVERIFY_THROWS_EXCEPTION(PlatformError, w.Drive1->setDrive(value));
        QCOMPARE(w.Drive1->drive(), drive);
        QCOMPARE(w.Dir1->path(), folder);
    } else if (how == QLatin1String("picked")) {
        QString value;
        QVERIFY(pickDrive(*w.Drive1, volume.path(), [&] {
            // The drive's text is kept before the unmount, while the list still has it, because
            // the message expected below quotes it.
            value = driveValue(*w.Drive1, volume.path());
            volume.unmount();
        }));
        // The unmount's own result is not looked at inside the callback, so this check makes sure
        // that the volume really went away during the pick.
        QVERIFY(!volume.isMounted());
        // Refused in red, and back on the drive of the folder still shown.
        QCOMPARE(w.Label2->caption(), QStringLiteral("Le lecteur %1 n'est pas prêt.").arg(value));
        QCOMPARE(colourName(w.Label2->foreColor()), QStringLiteral("red"));
        QCOMPARE(w.Drive1->drive(), drive);
        QCOMPARE(w.Dir1->path(), folder);
        QCOMPARE(w.File1->path(), folder);
    } else {
        // The dialog's state is copied into these variables while it is open and compared after it
        // has closed. A QCOMPARE inside the callback would return from the callback alone and let
        // the case run on.
        QString dirBefore;
        QString dirAfter;
        QString driveAfter;
        ModalAnswer dialog(QStringLiteral("Répertoire de destination"), [&](QWidget *modal) {
            auto *form2 = qobject_cast<Form2 *>(modal);
            dirBefore = form2->Dir2->path();
            pickDrive(*form2->Drive2, volume.path(), [&] { volume.unmount(); });
            dirAfter = form2->Dir2->path();
            driveAfter = form2->Drive2->drive();
            pressButton(modal, QStringLiteral("VALIDER"));
        });
        QTest::mouseClick(w.Command2, Qt::LeftButton);
        QVERIFY(dialog.answered());
        QVERIFY(!volume.isMounted());
        QCOMPARE(dirAfter, dirBefore);
        QVERIFY(driveAfter.startsWith(Drives::startupDrive().mountPoint + QStringLiteral(" [")));
        // Confirming the dialog after the refused pick gives the folder it still shows as
        // destination, while the main window's status line keeps the earlier preview.
        QCOMPARE(w.Label1->caption(), dirBefore);
        QCOMPARE(w.Label2->caption(), preview);
    }
    QCOMPARE(watch.changes(), Changes());
    QVERIFY(stillAnswers(w));
}

// --- Files and folders ------------------------------------------------------

void TestFaults::changedBehindTheBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("status");

    const QList<QPair<const char *, const char *>> changes = {
        {"deleted", "deleted"}, {"renamed", "renamed"}, {"replaced by a folder", "folder"},
        {"replaced by a named pipe", "pipe"}};
    const QList<QPair<const char *, QString>> actions = {
        {"preview", NotFound}, {"copy", SourceMissing}, {"copy with replay", SourceMissing},
        {"move", SourceMissing}, {"delete", CannotDelete}};
    // Four changes with five actions each make twenty rows. The expected status depends on the
    // action and not on the change: a file turned into a folder or a pipe is reported just as one
    // that is gone.
    for (const auto &[changeName, change] : changes) {
        for (const auto &[action, status] : actions) {
            // The row's name keeps the readable "copy with replay", while perform() knows that
            // action as "replay". The other actions have one name for both.
            const QString verb = QString::fromLatin1(action) == QLatin1String("copy with replay")
                ? QStringLiteral("replay")
                : QString::fromLatin1(action);
            QTest::addRow("%s before %s", changeName, action) << change << verb << status;
        }
    }
}

void TestFaults::changedBehindTheBack()
{
    QFETCH(QString, change);
    QFETCH(QString, action);
    QFETCH(QString, status);
    form1 &w = *m_window;
    const QString name = QStringLiteral("b-snare.wav");
    if (change == QLatin1String("pipe")) {
        // Loaded and stopped, so that the player is done opening the file
        // before it turns into a pipe: a player still opening it would wait
        // on the pipe, which is the engine's to deal with, not the window's.
        w.CheckAutoreplay->setChecked(false);
    }
    clickEntry(w, rowOf(*w.File1, name));
    const QString path = selectedPath(name);
    // The counter is read before the change and must be the same afterwards: an action that failed
    // does not take the entry out of the list or read the folder again.
    const QString counter = w.Frame4->title();

    if (change == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("renamed")) {
        // The content is still in the folder under another name. The window must report the
        // selected name as missing and leave the renamed file alone.
        QVERIFY(QFile::rename(path, m_source->filePath(QStringLiteral("b-snare-2.wav"))));
    } else if (change == QLatin1String("pipe")) {
        // Nothing ever writes to it: whoever opens it to read waits for ever.
        QVERIFY(QFile::remove(path));
        QVERIFY(::mkfifo(raw(path).constData(), 0644) == 0);
    } else {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        // The folder gets a file of its own, so that a deletion which took the whole folder for
        // the sample would show up as a loss.
        QVERIFY(writeFile(path + QStringLiteral("/inside.wav"), sample(100, 7)));
    }
    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());
    watch.add(QStringLiteral("destination"), m_destination->path());
    watch.add(QStringLiteral("trash"), trash());
    perform(w, action, name);

    QCOMPARE(w.Label2->caption(), expand(status, {{QStringLiteral("path"), path}}));
    QCOMPARE(colourName(w.Label2->foreColor()), QStringLiteral("red"));
    QCOMPARE(w.Frame4->title(), counter);
    if (action == QLatin1String("preview")) {
        // Nothing goes on playing as if it were the entry selected.
        QVERIFY(w.WindowsMediaPlayer1->engine().state() != MediaEngine::State::Playing);
    }
    QCOMPARE(watch.changes(), Changes());
    QVERIFY(stillAnswers(w));
}

void TestFaults::unprivileged_data()
{
    QTest::addColumn<bool>("rootsTrash");
    QTest::addColumn<QString>("browse");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("folderAfter");
    QTest::addColumn<QStringList>("changes");
    // The user's trash folder is the user's own, but where a row says otherwise.
    const auto row = [](const char *name, bool rootsTrash = false) -> QTestData & {
        // Puts the first column in, so that each row below goes on with the folder to browse. Most
        // rows leave it at false.
        return QTest::newRow(name) << rootsTrash;
    };

    // In src: mine.wav is the user's; theirs.wav is root's and may not be
    // written; secret.wav may not be read; locked/ may not be opened. kept/
    // is root's folder, which the user may read but not change; shared/ is
    // open to all, with other.wav of root's in it.
    const QString src = QStringLiteral("src");
    // "%before" is the preview text that was there when the file was selected: a deletion that
    // succeeds writes nothing to the status line. The changes are given relative to the test area,
    // hence the src/ in front.
    row("own file deleted") << src << "mine.wav" << "" << "delete" << "%before" << Normal << src
                            << QStringList{"- src/mine.wav"};
    // Left by a run as root: the home trash folder is root's, and takes nothing.
    row("own file deleted, home trash of another user", true)
        << src << "mine.wav" << "" << "delete" << DeletedForGood << "red" << src << QStringList{"- src/mine.wav"};
    // The folder belongs to the user, so the kernel would let the file be unlinked. The refusal
    // expected here follows from the file's own rights, because the user may not write it.
    row("file the user may not write, deleted")
        << src << "theirs.wav" << "" << "delete" << CannotDelete << "red" << src << QStringList{};
    // Reading is allowed, so the copy is made; the deletion of the source is what fails. The
    // changes therefore show a new file in dest and none missing from src.
    row("file the user may not write, moved")
        << src << "theirs.wav" << "dest" << "move" << CannotDelete << "red" << src
        << QStringList{"+ dest/theirs.wav"};
    row("file the user may not read, previewed")
        << src << "secret.wav" << "" << "preview" << Previewed << Normal << src << QStringList{};
    row("file the user may not read, copied")
        << src << "secret.wav" << "dest" << "move" << SourceRefused << "red" << src << QStringList{};
    // The reverse of theirs.wav: the file may be written by anyone, but its folder may not, and
    // removing a name is a change to the folder.
    row("file in a folder the user may not write, deleted")
        << "kept" << "kept.wav" << "" << "delete" << CannotDelete << "red" << "kept" << QStringList{};
    row("another user's file in a shared folder, deleted")
        << "shared" << "other.wav" << "" << "delete" << CannotDelete << "red" << "shared" << QStringList{};
    row("destination the user may not write")
        << src << "mine.wav" << "kept" << "move" << DestinationRefused << "red" << src << QStringList{};
    row("destination that cannot be opened, copied")
        << src << "mine.wav" << "src/locked" << "move" << DestinationRefused << "red" << src << QStringList{};
    row("destination that cannot be opened, gone to")
        << src << "" << "src/locked" << "command4" << DestinationUnreachable << "red" << src << QStringList{};
    row("folder that cannot be opened")
        << src << "locked" << "" << "subfolder" << "%folder" << Normal << src << QStringList{};
    row("started in a folder that cannot be read")
        << "" << "" << "" << "none" << "" << "" << "" << QStringList{};
}

void TestFaults::unprivileged()
{
    QFETCH(bool, rootsTrash);
    QFETCH(QString, browse);
    QFETCH(QString, entry);
    QFETCH(QString, destination);
    QFETCH(QString, action);
    QFETCH(QString, status);
    QFETCH(QString, colour);
    QFETCH(QString, folderAfter);
    QFETCH(QStringList, changes);
    if (const QString why = unprivilegedUnavailable(); !why.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("no unprivileged user for the rights cases: ") + why));
    }
    QVERIFY2(!programCopyForUnprivileged().isEmpty(), "could not copy the test program for user nobody");

    QTemporaryDir area;
    QVERIFY(area.isValid());
    const QString root = area.path();
    // Turns a name within the area into a full path. An empty name stays empty, because the child
    // reads an empty field as "not given" and would otherwise be sent to the top of the area.
    const auto at = [&root](const QString &relative) {
        return relative.isEmpty() ? QString() : root + QLatin1Char('/') + relative;
    };
    // A temporary folder is open to its owner alone, here root, so without this the child could
    // not reach anything in it.
    QVERIFY(openToUnprivileged(root));
    for (const char *folder : {"src", "src/locked", "dest", "kept", "shared", "trash"}) {
        QVERIFY(QDir().mkpath(at(QString::fromLatin1(folder))));
    }
    QVERIFY(writeFile(at(QStringLiteral("src/mine.wav")), sample(3000, 1)));
    QVERIFY(writeFile(at(QStringLiteral("src/theirs.wav")), sample(3000, 2)));
    QVERIFY(writeFile(at(QStringLiteral("src/secret.wav")), sample(3000, 3)));
    QVERIFY(writeFile(at(QStringLiteral("src/locked/inside.wav")), sample(3000, 4)));
    QVERIFY(writeFile(at(QStringLiteral("kept/kept.wav")), sample(3000, 5)));
    QVERIFY(writeFile(at(QStringLiteral("shared/other.wav")), sample(3000, 6)));
    // What is not in this list stays root's, and that difference in ownership is what most of the
    // rows are about.
    for (const char *mine : {"src", "src/mine.wav", "dest", "trash"}) {
        QVERIFY(chownToUnprivileged(at(QString::fromLatin1(mine))));
    }
    QVERIFY(setMode(at(QStringLiteral("src")), 0755));
    QVERIFY(setMode(at(QStringLiteral("src/theirs.wav")), 0644));
    // No rights at all for anyone. The suite itself can still read the file for its snapshots
    // because it runs as root.
    QVERIFY(setMode(at(QStringLiteral("src/secret.wav")), 0));
    QVERIFY(setMode(at(QStringLiteral("src/locked")), 0));
    QVERIFY(setMode(at(QStringLiteral("kept")), 0755));
    QVERIFY(setMode(at(QStringLiteral("kept/kept.wav")), 0666));
    // Like /tmp: anyone may add files, only their owner may take them away.
    QVERIFY(setMode(at(QStringLiteral("shared")), 01777));
    QVERIFY(setMode(at(QStringLiteral("shared/other.wav")), 0666));
    if (rootsTrash) {
        // A trash folder that belongs to root and is closed to others stands ready at the place
        // where the child's trash would go, so the child can neither use it nor replace it by one
        // of its own.
        QVERIFY(QDir().mkdir(at(QStringLiteral("trash/Trash"))));
        QVERIFY(setMode(at(QStringLiteral("trash/Trash")), 0700));
    }
    // A snapshot of src alone, with keys such as "mine.wav". The later one of the whole area has
    // keys such as "src/mine.wav"; the first serves to look files up, the second to find what
    // changed.
    const TreeState before = treeState(at(QStringLiteral("src")));

    // These two actions have no file to select: one names a folder, the other opens the
    // destination.
    const bool onFile = action != QLatin1String("subfolder") && action != QLatin1String("command4");
    QJsonObject job{{QStringLiteral("start"), at(QStringLiteral("src"))},
                    {QStringLiteral("browse"), at(browse)},
                    {QStringLiteral("select"), onFile ? entry : QString()},
                    {QStringLiteral("entry"), entry},
                    {QStringLiteral("destination"), at(destination)},
                    {QStringLiteral("action"), action},
                    {QStringLiteral("trash"), at(QStringLiteral("trash"))},
                    {QStringLiteral("registry"), childRegistry()}};
    const QString oldFolder = QDir::currentPath();
    if (browse.isEmpty()) {
        // Started from a folder the user cannot read.
        job.insert(QStringLiteral("start"), at(QStringLiteral("src/locked")));
        // The child inherits the current folder. As root this process can enter a folder that the
        // child, running as nobody, will not be able to read.
        QVERIFY(QDir::setCurrent(at(QStringLiteral("src/locked"))));
    }
    const TreeState areaBefore = treeState(root);
    const ChildOutcome outcome = runChild(job);
    // Restored before the first check on the outcome, since a failed check leaves the function at
    // once and would keep the process in a folder that is about to be removed.
    QDir::setCurrent(oldFolder);
    const QJsonObject &result = outcome.result;
    QVERIFY2(!result.isEmpty(), qPrintable(outcome.output));
    QVERIFY2(result.value(QStringLiteral("answers")).toBool(), qPrintable(outcome.output));
    const TreeState after = treeState(root);
    QStringList actual = treeChanges(areaBefore, after);
    // What goes into the trash is the user's own business.
    actual.removeIf([](const QString &line) { return line.mid(2).startsWith(QLatin1String("trash/")); });
    // The lines begin with a sign and a space, which is why the filter above skips two characters
    // before it looks for trash/. What remains must be exactly the row's list.
    QCOMPARE(actual, changes);

    if (browse.isEmpty()) {
        // Somewhere the user may list.
        const QString shown = result.value(QStringLiteral("dir")).toString();
        QVERIFY2(!shown.isEmpty() && shown != at(QStringLiteral("src/locked")), qPrintable(shown));
        QCOMPARE(result.value(QStringLiteral("files")).toString(), shown);
        // The row with no folder to browse has no fixed status or folder to expect, so its other
        // columns are not used.
        return;
    }
    const QString selected = at(browse) + QLatin1Char('/') + entry;
    const QMap<QString, QString> values = {{QStringLiteral("path"), selected},
                                           {QStringLiteral("ko"), QStringLiteral("2")},
                                           {QStringLiteral("dest"), at(destination)},
                                           {QStringLiteral("folder"), at(browse)},
                                           {QStringLiteral("name"), entry},
                                           {QStringLiteral("before"), selected + QStringLiteral(" (2 Ko)")}};
    QCOMPARE(result.value(QStringLiteral("status")).toString(), expand(status, values));
    QCOMPARE(result.value(QStringLiteral("colour")).toString(), colour);
    QCOMPARE(result.value(QStringLiteral("dir")).toString(), at(folderAfter));
    if (changes.contains(QStringLiteral("- src/mine.wav"))) {
        // The trash is searched by content and not by name. With root's trash in the way nothing
        // may be found there, since that row's file is deleted for good.
        QCOMPARE(entriesLike(treeState(at(QStringLiteral("trash/Trash/files"))), before.value("mine.wav")),
                 rootsTrash ? QList<QByteArray>{} : QList<QByteArray>{"mine.wav"});
    }
    if (changes.contains(QStringLiteral("+ dest/theirs.wav"))) {
        QCOMPARE(after.value("dest/theirs.wav"), before.value("theirs.wav"));
    }
}

void TestFaults::deleteAndTheTrash_data()
{
    QTest::addColumn<QString>("place");
    // Where the file should be afterwards: "volume" for a trash on its own disk, "home" for the
    // trash of the home folder, "none" when it is deleted for good. The column decides which
    // changes and which status text are expected.
    QTest::addColumn<QString>("keptIn");
    QTest::addColumn<QString>("refusal"); // why no trash took it, "" when one did
    // A disk of its own, as a USB stick: its .Trash-0 takes the file, where
    // the user finds it again.
    QTest::newRow("disk volume") << "disk" << "volume" << "";
    // No room for the trash's record: deleted for good once the user says so,
    // and the status line says it was.
    QTest::newRow("full disk volume") << "full disk" << "none" << DiskFull;
    // The desktop keeps no trash on a system volume such as a tmpfs.
    QTest::newRow("tmpfs volume") << "tmpfs" << "none" << NoTrashOnVolume;
    // A folder of the home volume shown again at another place: the home trash
    // is on that device, but the file cannot move there from the other mount.
    QTest::newRow("bind mount of a folder on the home volume") << "bind" << "none" << MountedElsewhere;
    // Earlier takes already hold b-snare.wav and b-snare.2.wav to b-snare.1000.wav.
    QTest::newRow("home trash holding a thousand takes of the name") << "home" << "home" << "";
}

void TestFaults::deleteAndTheTrash()
{
    QFETCH(QString, place);
    QFETCH(QString, keptIn);
    QFETCH(QString, refusal);
    if (place != QLatin1String("home")) {
        if (const QString why = requireMount(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
    }
    // The ending matches both "disk" and "full disk", the two rows that need a real file system in
    // an image; a tmpfs needs less, so mounting is asked about separately.
    if (QString why; place.endsWith(QLatin1String("disk")) && !canMountDisk(&why)) {
        QSKIP(qPrintable(QStringLiteral("a disk image cannot be mounted here: ") + why));
    }
    form1 &w = *m_window;
    const QString name = QStringLiteral("b-snare.wav");
    QTemporaryDir library;
    QVERIFY(library.isValid());
    std::unique_ptr<Volume> volume;
    std::unique_ptr<BindMount> bind;
    QString folder = m_source->path();
    if (place == QLatin1String("bind")) {
        QVERIFY(writeSourceFiles(library.path()));
        bind = std::make_unique<BindMount>(library.path());
        QVERIFY2(bind->isMounted(), qPrintable(bind->error()));
        folder = bind->path();
    } else if (place != QLatin1String("home")) {
        if (place == QLatin1String("tmpfs")) {
            volume = std::make_unique<TmpfsVolume>(256 * 1024);
        } else {
            volume = std::make_unique<DiskVolume>(1024 * 1024);
        }
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        folder = volume->path();
        // The files go in before the volume is filled. In the other order there would be no room
        // for them.
        QVERIFY(writeSourceFiles(folder));
        if (place == QLatin1String("full disk")) {
            QVERIFY(fillVolume(folder));
        }
    } else {
        const QString home = m_trashHome->path() + QStringLiteral("/Trash");
        // The name itself and its variants from .2 to .1000 make a thousand entries. Checking the
        // number makes sure that the deletion really meets all of those names taken.
        QCOMPARE(trashEarlierTakes(home, m_source->filePath(name), 1000).size(), 1000);
    }
    if (folder != m_source->path()) {
        QVERIFY(pickDrive(*w.Drive1, folder));
    }
    QCOMPARE(w.Dir1->path(), folder);
    Watch watch;
    watch.add(QStringLiteral("files"), folder);
    watch.add(QStringLiteral("trash"), trash());
    clickEntry(w, rowOf(*w.File1, name));
    const QString preview = w.Label2->caption();
    const QString path = selectedPath(name);
    const QString asked = perform(w, QStringLiteral("delete"), name);

    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (2)"));
    // When a trash took the file, no question may have been asked. Otherwise the question must
    // name the file and give the row's reason.
    QCOMPARE(asked, refusal.isEmpty() ? QString()
                                      : expand(ForGoodQuestion, {{QStringLiteral("name"), name}, {QStringLiteral("why"), refusal}}));
    if (keptIn == QLatin1String("none")) {
        QCOMPARE(w.Label2->caption(), expand(DeletedForGood, {{QStringLiteral("name"), name}}));
        QCOMPARE(colourName(w.Label2->foreColor()), QStringLiteral("red"));
    } else {
        // A file that reached a trash leaves no message: the status line still shows the preview
        // made by the click.
        QCOMPARE(w.Label2->caption(), preview);
        QCOMPARE(colourName(w.Label2->foreColor()), Normal);
    }
    // Kept in a variable that can be changed, because the full-disk row may have left empty trash
    // folders that are struck from the list before the comparison.
    Changes changes = watch.changes();
    Changes expected;
    expected.insert(QStringLiteral("files"), removed({"b-snare.wav"}));
    if (keptIn == QLatin1String("volume")) {
        expected[QStringLiteral("files")] += added({".Trash-0", ".Trash-0/files", ".Trash-0/files/b-snare.wav",
                                                    ".Trash-0/info", ".Trash-0/info/b-snare.wav.trashinfo"});
        // The lines were put together as one list after another, while the changes come sorted.
        // "+" sorts before "-", so the new trash folders have to stand ahead of the missing
        // b-snare.wav.
        expected[QStringLiteral("files")].sort();
    } else if (keptIn == QLatin1String("home")) {
        // The name under which the trash files this take is left open. One new entry is required,
        // and it is then taken over into the expected map; its content is checked further down.
        QCOMPARE(changes.value(QStringLiteral("trash")).size(), 1);
        QVERIFY(changes.value(QStringLiteral("trash")).first().startsWith(QLatin1String("+ ")));
        expected.insert(QStringLiteral("trash"), changes.value(QStringLiteral("trash")));
    } else {
        // Trash folders made before the room ran out may stay, empty.
        changes[QStringLiteral("files")].removeIf([](const QString &line) {
            return line == QLatin1String("+ .Trash-0") || line == QLatin1String("+ .Trash-0/files")
                || line == QLatin1String("+ .Trash-0/info");
        });
    }
    QCOMPARE(changes, expected);
    if (keptIn != QLatin1String("none")) {
        // Where the user restores it from: its bytes, and a record of where it was.
        const QString trashFolder = keptIn == QLatin1String("volume") ? folder + QStringLiteral("/.Trash-0")
                                                                     : m_trashHome->path() + QStringLiteral("/Trash");
        // The state from before the deletion identifies the file wherever it went, since the trash
        // may have given it another name.
        const QByteArray original = watch.before(QStringLiteral("files")).value(raw(name));
        const QList<QByteArray> found = entriesLike(treeState(trashFolder + QStringLiteral("/files")), original);
        QCOMPARE(found.size(), 1);
        const QList<TrashEntry> entries = trashEntries(trashFolder);
        // The record is matched to the file by the name it has in the trash. That record holds the
        // original place, without which the file could not be restored.
        const auto entry = std::find_if(entries.cbegin(), entries.cend(), [&](const TrashEntry &candidate) {
            return candidate.name == QFile::decodeName(found.first());
        });
        QVERIFY(entry != entries.cend());
        // A volume's own trash tells the path from the volume's top.
        QCOMPARE(entry->originalPath, keptIn == QLatin1String("volume") ? name : path);
    }
    QVERIFY(stillAnswers(w));
}

void TestFaults::forGoodOnlyWhenTheUserSaysSo_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("answer");
    // tmpfs: a volume with no trash; bind: a folder mounted elsewhere; long
    // name: 240 bytes, past what a trash records.
    for (const char *place : {"tmpfs", "bind", "long name"}) {
        // Asked whatever the confirmation box says: that one is about the trash.
        for (const auto &[road, confirm] : {std::pair{"delete", true}, std::pair{"command5", false},
                                            std::pair{"right click", true}, std::pair{"move", false}}) {
            for (const char *answer : {"Oui", "Non"}) {
                QTest::addRow("%s, %s, %s", place, road, answer)
                    << QString::fromLatin1(place) << QString::fromLatin1(road) << confirm << QString::fromLatin1(answer);
            }
        }
    }
}

void TestFaults::forGoodOnlyWhenTheUserSaysSo()
{
    QFETCH(QString, place);
    QFETCH(QString, road);
    QFETCH(bool, confirm);
    QFETCH(QString, answer);
    if (place != QLatin1String("long name")) {
        if (const QString why = requireMount(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
    }
    form1 &w = *m_window;
    QTemporaryDir library;
    QVERIFY(library.isValid());
    std::unique_ptr<Volume> volume;
    std::unique_ptr<BindMount> bind;
    QString folder = m_source->path();
    QString name = QStringLiteral("b-snare.wav");
    QString reason = NameTooLong;
    if (place == QLatin1String("tmpfs")) {
        volume = std::make_unique<TmpfsVolume>(256 * 1024);
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        folder = volume->path();
        QVERIFY(writeSourceFiles(folder));
        reason = NoTrashOnVolume;
    } else if (place == QLatin1String("bind")) {
        QVERIFY(writeSourceFiles(library.path()));
        bind = std::make_unique<BindMount>(library.path());
        QVERIFY2(bind->isMounted(), qPrintable(bind->error()));
        folder = bind->path();
        reason = MountedElsewhere;
    } else {
        // The 117 accented letters take two bytes each in UTF-8, so the name has 234 + 9 = 243
        // bytes though only 126 characters. It still fits the usual limit of 255 bytes for a file
        // name, so the file can exist.
        name = QString(117, QChar(0xE9)) + QStringLiteral("snare.wav");
        QVERIFY(QFile::rename(m_source->filePath(QStringLiteral("b-snare.wav")), m_source->filePath(name)));
        // The renaming happened behind the window's back, so the lists must read the folder again
        // before the new name can be clicked.
        QVERIFY(rereadSource());
    }
    if (folder != m_source->path()) {
        QVERIFY(pickDrive(*w.Drive1, folder));
    }
    QCOMPARE(w.Dir1->path(), folder);
    // Turns the ordinary confirmation on or off. If that box appears, perform() says yes to it,
    // and the answer under test goes to the question about deleting for good.
    w.CheckConfirm->setChecked(confirm);
    clickEntry(w, rowOf(*w.File1, name));
    QCOMPARE(w.File1->fileName(), name);
    Watch watch;
    watch.add(QStringLiteral("files"), folder);
    watch.add(QStringLiteral("trash"), trash());

    const QString asked = perform(w, road, name, answer);

    QCOMPARE(asked, expand(ForGoodQuestion, {{QStringLiteral("name"), name}, {QStringLiteral("why"), reason}}));
    // "Non" must leave the file and its row in place, yet the status line is red in both cases, as
    // the file did not go to the trash the way a deletion normally does.
    const bool gone = answer == QLatin1String("Oui");
    QCOMPARE(w.Label2->caption(), expand(gone ? DeletedForGood : KeptForNoTrash, {{QStringLiteral("name"), name}}));
    QCOMPARE(colourName(w.Label2->foreColor()), QStringLiteral("red"));
    QCOMPARE(rowOf(*w.File1, name) >= 0, !gone);
    Changes expected;
    if (gone) {
        expected.insert(QStringLiteral("files"), removed({QFile::encodeName(name)}));
    }
    QCOMPARE(watch.changes(), expected);
    if (road == QLatin1String("move")) {
        // The copy was made either way.
        QCOMPARE(treeState(m_destination->path()).value(QFile::encodeName(name)),
                 watch.before(QStringLiteral("files")).value(QFile::encodeName(name)));
    }
    QVERIFY(stillAnswers(w));
}

// --- Names ------------------------------------------------------------------

void TestFaults::names_data()
{
    QTest::addColumn<QByteArray>("name");
    // Tells whether the trash can take the file. A name of 255 bytes, 125 letters of two bytes and
    // five of one, is the longest that common Linux file systems allow, so it leaves no room for
    // the ending of a trash record.
    QTest::addColumn<bool>("trashed");
    QTest::newRow("spaces") << QByteArray("kick drum  01 .wav") << true;
    QTest::newRow("leading space") << QByteArray(" kick.wav") << true;
    QTest::newRow("outside the basic plane") << QString::fromUtf8("\xf0\x9f\xa5\x81 drum.wav").toUtf8() << true;
    QTest::newRow("accents") << QString::fromUtf8("caisse claire été à Noël.wav").toUtf8() << true;
    QTest::newRow("apostrophes") << QString::fromUtf8("l'écho d'orage's.wav").toUtf8() << true;
    QTest::newRow("hash") << QByteArray("snare #2.wav") << true;
    QTest::newRow("percent and question mark") << QByteArray("100% dry?.mp3") << true;
    QTest::newRow("star, semicolon, backslash") << QByteArray("a*b;c\\d.wav") << true;
    QTest::newRow("leading dash") << QByteArray("-kick.wav") << true;
    QTest::newRow("leading double dash") << QByteArray("--help.wav") << true;
    QTest::newRow("newline") << QByteArray("two\nlines.wav") << true;
    QTest::newRow("tab") << QByteArray("tab\there.wav") << true;
    // No trash can write the record "<name>.trashinfo": deleted for good.
    QTest::newRow("255 bytes") << (QString(125, QChar(0xE9)) + QStringLiteral("x.wav")).toUtf8() << false;
    QTest::newRow("upper-case extension") << QByteArray("KICK.WAV") << true;
    QTest::newRow("mixed-case extension") << QByteArray("Snare.Mp3") << true;
}

void TestFaults::names()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, trashed);
    form1 &w = *m_window;
    const QString folder = m_source->filePath(QStringLiteral("Noms"));
    QVERIFY(QDir().mkdir(folder));
    const QByteArray data = sample(2500, 11);
    // Written from bytes, so that the name on disk is exactly the one in the row and has not gone
    // through a conversion to text and back.
    QVERIFY(writeRaw(raw(folder) + '/' + name, data));
    // A second file of the same size but another seed. It must still be listed after the deletion,
    // and its different content keeps it from being mistaken for the file under test.
    QVERIFY(writeFile(folder + QStringLiteral("/neighbour.wav"), sample(2500, 12)));
    // A folder named alike, where the name leaves room.
    const QByteArray folderName = name.size() > 240 ? name.left(240) : name + "-dossier";
    // A long name is cut to 240 bytes, which for the 255-byte row falls between two letters of two
    // bytes each and so remains valid UTF-8. Shorter names get "-dossier" added, at most 248 bytes
    // in all.
    QVERIFY(::mkdir(raw(folder) + '/' + folderName, 0755) == 0);
    QVERIFY(writeRaw(raw(folder) + '/' + folderName + "/inside.wav", sample(100, 13)));
    const QString shown = QFile::decodeName(name);

    QVERIFY(openInSource(QStringLiteral("Noms")));
    QCOMPARE(w.Dir1->path(), folder);
    QVERIFY2(rowOf(*w.File1, shown) >= 0, qPrintable(listedNames(*w.File1).join(u'|')));
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (2)"));
    QCOMPARE(subfoldersShown(*w.Dir1), QStringList{QFile::decodeName(folderName)});
    // The folder is opened by the name shown and left again, so the awkward characters have to
    // survive the way into a path and back up to its parent.
    QVERIFY(openSubfolder(*w.Dir1, QFile::decodeName(folderName)));
    QCOMPARE(w.Dir1->path(), folder + QLatin1Char('/') + QFile::decodeName(folderName));
    QCOMPARE(listedNames(*w.File1), QStringList{QStringLiteral("inside.wav")});
    perform(w, QStringLiteral("up"), QString());
    QCOMPARE(w.Dir1->path(), folder);

    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());
    watch.add(QStringLiteral("destination"), m_destination->path());
    watch.add(QStringLiteral("trash"), trash());
    perform(w, QStringLiteral("preview"), shown);
    const QString path = folder + QLatin1Char('/') + shown;
    QCOMPARE(w.Label2->caption(), path + QStringLiteral(" (2 Ko)"));
    QCOMPARE(w.WindowsMediaPlayer1->url(), path);

    perform(w, QStringLiteral("copy"), shown);
    QCOMPARE(w.Label2->caption(), Copied);
    // The copy left the file selected, so the deletion needs no new click.
    const QString asked = perform(w, QStringLiteral("delete"), shown);
    QCOMPARE(asked, trashed ? QString()
                            : expand(ForGoodQuestion, {{QStringLiteral("name"), shown}, {QStringLiteral("why"), NameTooLong}}));
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (1)"));
    QCOMPARE(listedNames(*w.File1), QStringList{QStringLiteral("neighbour.wav")});
    // A trashed file leaves the earlier copy message standing, whereas a deletion for good writes
    // its own.
    QCOMPARE(w.Label2->caption(), trashed ? Copied : expand(DeletedForGood, {{QStringLiteral("name"), shown}}));

    const QByteArray original = watch.before(QStringLiteral("source")).value("Noms/" + name);
    // Makes sure that the lookup found the file under test. A key that was not there would give an
    // empty value, and the comparisons below could then agree on nothing at all.
    QVERIFY(original.startsWith("file 2500 "));
    const Changes changes = watch.changes();
    QCOMPARE(changes.value(QStringLiteral("source")), removed({"Noms/" + name}));
    QCOMPARE(changes.value(QStringLiteral("destination")), added({name}));
    QCOMPARE(changes.value(QStringLiteral("trash")).size(), trashed ? 1 : 0);
    QCOMPARE(treeState(m_destination->path()).value(name), original);
    // Looked up by content, so that it does not matter under which name the trash keeps the file.
    QCOMPARE(entriesLike(treeState(trash()), original).size(), trashed ? 1 : 0);
    QVERIFY(stillAnswers(w));
}

void TestFaults::undecodableNames()
{
    // Names that are not UTF-8 cannot be given back to the file system from
    // the text shown, and a look-alike with U+FFFD in their place may exist:
    // acting on what the list shows would touch that other entry.
    form1 &w = *m_window;
    const QByteArray folder = raw(m_source->filePath(QStringLiteral("Noms")));
    QVERIFY(QDir().mkdir(QFile::decodeName(folder)));
    const QByteArray replacement = "\xef\xbf\xbd";
    // The two names look the same in the list but the sizes differ: 1500 bytes would be shown as 1
    // Ko and 2500 as 2 Ko. The preview below therefore tells which of them the window really
    // opened.
    QVERIFY(writeRaw(folder + "/bad\xff.wav", sample(1500, 1)));
    QVERIFY(writeRaw(folder + "/bad" + replacement + ".wav", sample(2500, 2)));
    // A name that cannot be decoded and has no look-alike beside it. It must be missing from the
    // list too, so the rule does not depend on a clash.
    QVERIFY(writeRaw(folder + "/only\xfe\xfe.wav", sample(1500, 3)));
    QVERIFY(::mkdir(folder + "/dir\xff", 0755) == 0);
    QVERIFY(writeRaw(folder + "/dir\xff/inside.wav", sample(100, 4)));
    QVERIFY(::mkdir(folder + "/dir" + replacement, 0755) == 0);
    QVERIFY(writeRaw(folder + "/dir" + replacement + "/lookalike.wav", sample(100, 5)));
    const QString lookalike = QString::fromUtf8("bad\xef\xbf\xbd.wav");
    const QString lookalikeFolder = QString::fromUtf8("dir\xef\xbf\xbd");

    QVERIFY(openInSource(QStringLiteral("Noms")));
    // Of three sound files and two folders, one of each remains: those whose names really contain
    // U+FFFD and can be turned back into the bytes on disk.
    QCOMPARE(listedNames(*w.File1), QStringList{lookalike});
    QCOMPARE(subfoldersShown(*w.Dir1), QStringList{lookalikeFolder});
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (1)"));

    QVERIFY(openSubfolder(*w.Dir1, lookalikeFolder));
    QCOMPARE(listedNames(*w.File1), QStringList{QStringLiteral("lookalike.wav")});
    perform(w, QStringLiteral("up"), QString());
    QCOMPARE(w.Dir1->path(), QFile::decodeName(folder));

    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());
    watch.add(QStringLiteral("destination"), m_destination->path());
    perform(w, QStringLiteral("preview"), lookalike);
    QCOMPARE(w.Label2->caption(), QFile::decodeName(folder) + QLatin1Char('/') + lookalike + QStringLiteral(" (2 Ko)"));
    perform(w, QStringLiteral("copy"), lookalike);
    QCOMPARE(w.Label2->caption(), Copied);
    perform(w, QStringLiteral("delete"), lookalike);
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (0)"));
    const Changes changes = watch.changes();
    // The file with the undecodable byte would appear here as a second line had the deletion
    // touched it.
    QCOMPARE(changes.value(QStringLiteral("source")), removed({"Noms/bad" + replacement + ".wav"}));
    QCOMPARE(changes.value(QStringLiteral("destination")), added({"bad" + replacement + ".wav"}));
    QCOMPARE(treeState(m_destination->path()).value("bad" + replacement + ".wav"),
             watch.before(QStringLiteral("source")).value("Noms/bad" + replacement + ".wav"));
    QVERIFY(stillAnswers(w));
}

void TestFaults::lookAlikeNames()
{
    // The same word in two Unicode spellings, and the same name in three
    // cases, are five files: each action reaches the one selected, no other.
    form1 &w = *m_window;
    const QByteArray folder = raw(m_source->filePath(QStringLiteral("Pareils")));
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    // The first two spell the accented letter as one code point and as a plain e with a combining
    // accent. Their bytes differ, so the file system keeps two files that look alike on screen.
    const QList<QByteArray> names = {"caf\xc3\xa9.wav", "cafe\xcc\x81.wav", "Kick.wav", "kick.wav", "KICK.wav"};
    QMap<QByteArray, int> kilobytes;
    for (int i = 0; i < names.size(); ++i) {
        // Sizes of 1029, 2053, 3077, 4101 and 5125 bytes are shown as 1 to 5 Ko. The number in the
        // status line is thus enough to tell which of the five was previewed.
        QVERIFY(writeRaw(folder + '/' + names[i], sample(1024 * (i + 1) + 5, i)));
        kilobytes.insert(names[i], i + 1);
    }
    QVERIFY(openInSource(QStringLiteral("Pareils")));
    QCOMPARE(w.File1->listCount(), qint64(names.size()));
    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());
    watch.add(QStringLiteral("destination"), m_destination->path());

    for (int row = 0; row < names.size(); ++row) {
        // The list sorts in its own way, so the name is read from the row and the size looked up
        // by that name, not by the position in the fixture.
        const QString shown = w.File1->list(row);
        const QByteArray name = QFile::encodeName(shown);
        QVERIFY2(kilobytes.contains(name), qPrintable(shownPath(name)));
        clickEntry(w, row);
        QCOMPARE(w.Label2->caption(), selectedPath(shown) + QStringLiteral(" (%1 Ko)").arg(kilobytes.value(name)));
        perform(w, QStringLiteral("copy"), shown);
        QCOMPARE(w.Label2->caption(), Copied);
        QCOMPARE(treeState(m_destination->path()).value(name),
                 watch.before(QStringLiteral("source")).value("Pareils/" + name));
    }
    const QByteArray victim = QFile::encodeName(w.File1->list(1));
    clickEntry(w, 1);
    perform(w, QStringLiteral("delete"), QString());
    QCOMPARE(w.File1->listCount(), qint64(names.size() - 1));
    QCOMPARE(watch.changes().value(QStringLiteral("source")), removed({"Pareils/" + victim}));
    // Five lines for five copies: none of them was written over another because the names look
    // alike.
    QCOMPARE(watch.changes().value(QStringLiteral("destination")).size(), names.size());
    QVERIFY(stillAnswers(w));
}

// --- Links ------------------------------------------------------------------

void TestFaults::linkToFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("file") << "file";
    // Only the link goes, and the folder that holds it may be written: what
    // it points to may be read-only, or on a disc.
    QTest::newRow("read-only file") << "read-only";
    QTest::newRow("file on a read-only volume") << "volume";
}

void TestFaults::linkToFile()
{
    QFETCH(QString, target);
    form1 &w = *m_window;
    std::unique_ptr<TmpfsVolume> disc;
    QTemporaryDir folderOfLibrary;
    QVERIFY(folderOfLibrary.isValid());
    QString libraryPath = folderOfLibrary.path();
    if (target == QLatin1String("volume")) {
        if (const QString why = requireMount(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        disc = std::make_unique<TmpfsVolume>(256 * 1024);
        QVERIFY2(disc->isMounted(), qPrintable(disc->error()));
        libraryPath = disc->path();
    }
    const QByteArray linked = raw(libraryPath + QStringLiteral("/target.wav"));
    // 6000 bytes, shown as 5 Ko. A link's own size would be the length of the path it holds, so
    // the two cannot be confused.
    QVERIFY(writeRaw(linked, sample(6000, 8)));
    if (target == QLatin1String("read-only")) {
        QVERIFY(setMode(QFile::decodeName(linked), 0444));
    } else if (disc) {
        QVERIFY(disc->remountReadOnly());
    }
    const QString folder = m_source->filePath(QStringLiteral("Liens"));
    QVERIFY(QDir().mkdir(folder));
    // The link holds an absolute path, which keeps pointing to the same file after the link has
    // moved to the trash.
    QVERIFY(::symlink(linked.constData(), raw(folder + QStringLiteral("/link.wav")).constData()) == 0);

    QVERIFY(openInSource(QStringLiteral("Liens")));
    QCOMPARE(listedNames(*w.File1), QStringList{QStringLiteral("link.wav")});
    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());
    watch.add(QStringLiteral("library"), libraryPath);
    watch.add(QStringLiteral("destination"), m_destination->path());
    watch.add(QStringLiteral("trash"), trash());

    // The size shown is that of the file linked to.
    perform(w, QStringLiteral("preview"), QStringLiteral("link.wav"));
    QCOMPARE(w.Label2->caption(), folder + QStringLiteral("/link.wav (5 Ko)"));
    // The copy is a file of its own with the content, not another link.
    perform(w, QStringLiteral("copy"), QString());
    QCOMPARE(w.Label2->caption(), Copied);
    // The state of the target begins with "file". A copy that had made another link would have a
    // state beginning with "link" and fail the comparison.
    const QByteArray content = watch.before(QStringLiteral("library")).value("target.wav");
    QCOMPARE(treeState(m_destination->path()).value("link.wav"), content);
    // Deleting takes the link away; the file it pointed to stays.
    perform(w, QStringLiteral("delete"), QString());
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (0)"));

    // The library is not among the expected changes, so the file linked to must be the same after
    // the copy and the deletion.
    Changes expected;
    expected.insert(QStringLiteral("source"), removed({"Liens/link.wav"}));
    expected.insert(QStringLiteral("destination"), added({"link.wav"}));
    expected.insert(QStringLiteral("trash"), added({"link.wav"}));
    QCOMPARE(watch.changes(), expected);
    // What lies in the trash is the link itself, with its target unchanged, and not a copy of the
    // sound.
    QCOMPARE(treeState(trash()).value("link.wav"), "link " + linked);
    QVERIFY(stillAnswers(w));
}

void TestFaults::unlistedEntries_data()
{
    QTest::addColumn<QString>("kind");
    // What the directory list should show. A link to a folder belongs there even when its name
    // ends in .wav; the other kinds appear in neither list.
    QTest::addColumn<QStringList>("folders");
    QTest::newRow("dangling link") << "dangling" << QStringList{};
    QTest::newRow("link to itself") << "self" << QStringList{};
    QTest::newRow("two links to each other") << "pair" << QStringList{};
    QTest::newRow("link to a folder, named like a sample") << "folder" << QStringList{"folder.wav"};
    QTest::newRow("named pipe") << "pipe" << QStringList{};
    QTest::newRow("hidden file") << "hidden" << QStringList{};
}

void TestFaults::unlistedEntries()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, folders);
    form1 &w = *m_window;
    const QByteArray folder = raw(m_source->filePath(QStringLiteral("Liens")));
    QVERIFY(QDir().mkdir(QFile::decodeName(folder)));
    // An ordinary file that must be listed in each row. Without it an empty list could also mean
    // that the folder had not been read.
    QVERIFY(writeRaw(folder + "/real.wav", sample(100, 1)));
    if (kind == QLatin1String("dangling")) {
        QVERIFY(::symlink("nowhere.wav", folder + "/dangling.wav") == 0);
    } else if (kind == QLatin1String("self")) {
        QVERIFY(::symlink("self.wav", folder + "/self.wav") == 0);
    } else if (kind == QLatin1String("pair")) {
        QVERIFY(::symlink("y.wav", folder + "/x.wav") == 0);
        QVERIFY(::symlink("x.wav", folder + "/y.wav") == 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(::symlink(raw(m_destination->path()).constData(), folder + "/folder.wav") == 0);
    } else if (kind == QLatin1String("pipe")) {
        // A named pipe opened for reading waits for a writer, and there is none here. Listing the
        // folder must therefore not open the entries to find out what they are.
        QVERIFY(::mkfifo(folder + "/pipe.wav", 0644) == 0);
    } else {
        QVERIFY(writeRaw(folder + "/.hidden.wav", sample(100, 2)));
    }
    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());

    QVERIFY(openInSource(QStringLiteral("Liens")));
    QCOMPARE(listedNames(*w.File1), QStringList{QStringLiteral("real.wav")});
    QCOMPARE(subfoldersShown(*w.Dir1), folders);
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (1)"));
    // Listing a folder is no reason to touch it: neither broken links nor hidden files may have
    // been tidied away.
    QCOMPARE(watch.changes(), Changes());
    QVERIFY(stillAnswers(w));
}

void TestFaults::folderLinkLoop()
{
    // a/b leads back to a: each opening goes one level deeper, never further.
    form1 &w = *m_window;
    const QString a = m_source->filePath(QStringLiteral("a"));
    QVERIFY(QDir().mkdir(a));
    QVERIFY(writeFile(a + QStringLiteral("/a1.wav"), sample(1200, 3)));
    QVERIFY(::symlink(raw(a).constData(), raw(a + QStringLiteral("/b")).constData()) == 0);
    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());

    QVERIFY(openInSource(QStringLiteral("a")));
    QString expected = a;
    int opened = 0;
    for (; opened < 60; ++opened) {
        // Each round checks the folder opened by the round before: the path has grown by one /b,
        // while the file and the subfolder shown stay the same.
        QCOMPARE(w.Dir1->path(), expected);
        QCOMPARE(listedNames(*w.File1), QStringList{QStringLiteral("a1.wav")});
        QCOMPARE(w.Label2->caption(), expected);
        QCOMPARE(subfoldersShown(*w.Dir1), QStringList{QStringLiteral("b")});
        QVERIFY(openSubfolder(*w.Dir1, QStringLiteral("b")));
        // Linux gives up on a path that leads through too many links, at most 40. The double click
        // is still made, but the list stays where it was, and the equal paths end the loop.
        if (w.Dir1->path() == expected) {
            break; // the system's limit on links in a path
        }
        expected += QStringLiteral("/b");
    }
    // Reaching 60 would mean that the refusal never came. The lower bound asks for a fair depth
    // without tying the case to the exact limit of the system.
    QVERIFY2(opened >= 10 && opened < 60, qPrintable(QString::number(opened)));

    // From deep inside the loop the file is still the same one.
    perform(w, QStringLiteral("preview"), QStringLiteral("a1.wav"));
    QCOMPARE(w.Label2->caption(), expected + QStringLiteral("/a1.wav (1 Ko)"));
    perform(w, QStringLiteral("copy"), QString());
    QCOMPARE(w.Label2->caption(), Copied);
    // Copied by a path through dozens of links, the file must still be the one that lies directly
    // in a.
    QCOMPARE(treeState(m_destination->path()).value("a1.wav"), watch.before(QStringLiteral("source")).value("a/a1.wav"));
    QCOMPARE(watch.changes(), Changes());
    QVERIFY(stillAnswers(w));
}

// --- Sizes ------------------------------------------------------------------

void TestFaults::sizes_data()
{
    QTest::addColumn<qint64>("size");
    // The size in whole kilobytes, rounded down: 3 MiB gives 3072. The 5 GiB file gives 5242880
    // for the round part, and its further 1234 bytes add one more, hence 5242881, for a size that
    // does not fit in 32 bits.
    QTest::addColumn<QString>("ko");
    QTest::addColumn<qint64>("destinationSize");
    QTest::addColumn<QString>("copyStatus");
    // Chooses between real bytes and a file that is merely given its length. The 3 MiB row needs
    // real data, because holes would take no room on the small volume and the copy would fit.
    QTest::addColumn<bool>("filled");

    QTest::newRow("empty file") << qint64(0) << "0" << qint64(0) << Copied << false;
    // More data than the volume holds: the copy fails cleanly, leaving no part of it behind.
    QTest::newRow("3 MiB of sound, onto a 1 MiB volume")
        << qint64(3) * 1024 * 1024 << "3072" << qint64(1024 * 1024) << DestinationFull << true;
    // Copied whole it would write 5 GiB; its holes stay holes, and it fits
    // (a long copy, on its own thread).
    QTest::newRow("sparse file of 5 GiB, onto a small volume")
        << qint64(5) * 1024 * 1024 * 1024 + 1234 << "5242881" << qint64(1024 * 1024) << Copied << false;
}

void TestFaults::sizes()
{
    QFETCH(qint64, size);
    QFETCH(QString, ko);
    QFETCH(qint64, destinationSize);
    QFETCH(QString, copyStatus);
    QFETCH(bool, filled);
    form1 &w = *m_window;
    std::unique_ptr<TmpfsVolume> volume;
    QString destination = m_destination->path();
    // Zero keeps the ordinary destination folder, and the row then needs no right to mount.
    if (destinationSize > 0) {
        if (const QString why = requireMount(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        volume = std::make_unique<TmpfsVolume>(destinationSize);
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        destination = volume->path();
        w.Label1->setCaption(destination);
    }
    const QString name = QStringLiteral("d-sized.wav");
    if (filled) {
        QVERIFY(media_files::writeBytes(m_source->filePath(name), QByteArray(size, 'q')));
    } else {
        QVERIFY(writeFileOfSize(m_source->filePath(name), size));
    }
    // The file was made after the window had listed the folder, so it would not be there to click
    // without this.
    QVERIFY(rereadSource());
    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());
    watch.add(QStringLiteral("destination"), destination);
    watch.add(QStringLiteral("trash"), trash());

    perform(w, QStringLiteral("preview"), name);
    QCOMPARE(w.Label2->caption(), selectedPath(name) + QStringLiteral(" (%1 Ko)").arg(ko));
    // The fourth file next to the three of init(), and its name puts it last in the list.
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (4/4)"));
    perform(w, QStringLiteral("copy"), name);
    // A long copy returns to the event loop and shows this text while it runs. The deletion must
    // not begin before it is over, so the case waits for the text to go; a short copy has its
    // final text already.
    QVERIFY(waitFor([&] { return !w.Label2->caption().startsWith(QStringLiteral("Copie de « ")); }, 60000));
    QCOMPARE(w.Label2->caption(), copyStatus);
    perform(w, QStringLiteral("delete"), name);
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (3)"));

    const QByteArray original = watch.before(QStringLiteral("source")).value("d-sized.wav");
    // The deletion is an action of its own and succeeds whether or not the copy did. After a
    // failed copy the destination is missing from the map, so no part of the file may be left on
    // the volume.
    Changes expected;
    expected.insert(QStringLiteral("source"), removed({"d-sized.wav"}));
    expected.insert(QStringLiteral("trash"), added({"d-sized.wav"}));
    if (copyStatus == Copied) {
        expected.insert(QStringLiteral("destination"), added({"d-sized.wav"}));
    }
    QCOMPARE(watch.changes(), expected);
    // The whole state is compared, so the size and content of the 5 GiB file must have survived
    // the way into the trash as well.
    QCOMPARE(treeState(trash()).value("d-sized.wav"), original);
    if (copyStatus == Copied) {
        QCOMPARE(treeState(destination).value("d-sized.wav"), original);
    }
    QVERIFY(stillAnswers(w));
}

void TestFaults::hundredThousandFiles()
{
    form1 &w = *m_window;
    const QByteArray folder = raw(m_source->filePath(QStringLiteral("Beaucoup")));
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    constexpr int count = 100000;
    for (int i = 1; i <= count; ++i) {
        // Padded with zeros, the names run from s000001.wav to s100000.wav. The one real file
        // starts with zz and so comes after all of them.
        const QByteArray path = folder + "/s" + QByteArray::number(i).rightJustified(6, '0') + ".wav";
        // Opened and closed directly, without writing: the empty files are there for their number,
        // and only the last one is previewed and copied.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QVERIFY(writeRaw(folder + "/zz-last.wav", sample(4096, 6)));
    Watch watch;
    watch.add(QStringLiteral("source"), m_source->path());
    watch.add(QStringLiteral("destination"), m_destination->path());

    QVERIFY(openInSource(QStringLiteral("Beaucoup")));
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (100001)"));
    clickEntry(w, 0);
    // The End key has to select the last of the 100001 entries and preview it as a click would:
    // the counter and the 4096 bytes, shown as 4 Ko, are compared for that entry.
    QTest::keyClick(w.File1, Qt::Key_End);
    QCOMPARE(w.File1->fileName(), QStringLiteral("zz-last.wav"));
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (100001/100001)"));
    QCOMPARE(w.Label2->caption(), selectedPath(QStringLiteral("zz-last.wav")) + QStringLiteral(" (4 Ko)"));
    perform(w, QStringLiteral("copy"), QString());
    QCOMPARE(w.Label2->caption(), Copied);
    perform(w, QStringLiteral("delete"), QString());
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (100000)"));

    Changes expected;
    expected.insert(QStringLiteral("source"), removed({"Beaucoup/zz-last.wav"}));
    expected.insert(QStringLiteral("destination"), added({"zz-last.wav"}));
    // The 100000 other files are covered by this one comparison, since any of them missing or
    // altered would add a line.
    QCOMPARE(watch.changes(), expected);
    QVERIFY(stillAnswers(w));
}

void TestFaults::fiveThousandSubfolders()
{
    form1 &w = *m_window;
    const QByteArray folder = raw(m_source->filePath(QStringLiteral("Dossiers")));
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    constexpr int count = 5000;
    for (int i = 1; i <= count; ++i) {
        // The numbers are not padded here, which is what makes the order of the list worth
        // checking below.
        QVERIFY(::mkdir(folder + "/d" + QByteArray::number(i), 0755) == 0);
    }
    QVERIFY(writeRaw(folder + "/d5000/fin.wav", sample(100, 1)));

    QVERIFY(openInSource(QStringLiteral("Dossiers")));
    const QStringList shown = subfoldersShown(*w.Dir1);
    QCOMPARE(shown.size(), count);
    // Sorted letter by letter, d999 would come last. With d5000 at the end the numbers in the
    // names are compared as numbers.
    QCOMPARE(shown.first(), QStringLiteral("d1"));
    QCOMPARE(shown.last(), QStringLiteral("d5000"));
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (0)"));
    // The last of 5000 rows lies far below what is shown, so this also needs the list to scroll
    // there before the double click.
    QVERIFY(openSubfolder(*w.Dir1, QStringLiteral("d5000")));
    QCOMPARE(listedNames(*w.File1), QStringList{QStringLiteral("fin.wav")});
    perform(w, QStringLiteral("up"), QString());
    QCOMPARE(w.Dir1->path(), QFile::decodeName(folder));
    // Coming back up must show the full list again, not just the folder that was opened.
    QCOMPARE(subfoldersShown(*w.Dir1).size(), count);
    QVERIFY(stillAnswers(w));
}

int main(int argc, char **argv)
{
    // Checked before anything else, because childMain() makes its own QApplication and a process
    // may have no more than one. The child's arguments also never reach Qt Test, which would not
    // know them.
    if (argc > 1 && qstrcmp(argv[1], "--as-child") == 0) {
        return childMain(argc, argv);
    }
    // Made before the test object, since the windows that the cases open need a running
    // application.
    QApplication app(argc, argv);
    TestFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_faults.moc"
