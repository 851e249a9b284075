// Sample libraries on a network share: the tests' own FUSE share, which the
// program sees as an sshfs mount, made slow, asleep or silent. Whatever the
// share does, the real window answers at once, starts and quits as it does
// without it, fills its lists and plays its files once the share answers,
// and never says that something was done that was not.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include "app/startup.h"
#include "destination/form2.h"
#include "destination/formnewfolder.h"
#include "main_window/form1.h"
#include "platform/files/drives.h"
#include "platform/files/file_failures.h"
#include "platform/files/file_workers.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/drive_list.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "platform/widgets/vb_colors.h"
#include "support/decoder_watch.h"
#include "support/fuse_share.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/sound_probe.h"

namespace {

const QString Copied = QStringLiteral("Fichier copié !");
// The takes of the previews: which one sounds is told by its level.
constexpr double quietLevel = 0.08;
constexpr double loudLevel = 0.8;
// Longer than the program's silence bound: by then it has said so.
constexpr int pastSilenceMs = int(FileWorkers::silenceBound.count()) + 1500;

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window's event loop turns: no call it made waits on the share.
bool turns(QObject *context)
{
    bool turned = false;
    QTimer::singleShot(0, context, [&turned] { turned = true; });
    return waitFor([&turned] { return turned; }, 1000);
}

// The program as it starts, in a process of its own: what main() does, then
// "shown" once the window is up and its question answered, with the drives
// it lists, and "main returned" when the event loop has ended, on its
// standard output. With a second folder, it then opens that one in the
// directory list and says "opened".
//   --window FOLDER [OPENED]
int windowMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    Startup::prepareApplication(app);
    QDir::setCurrent(QString::fromLocal8Bit(argv[2]));
    form1 window(Startup::mediaEngines());
    Startup::quitOnSignals([&window] { window.Command1->click(); });
    ModalAnswer question(QStringLiteral("Définir un répertoire de destination"),
                         [](QWidget *box) { pressButton(box, QStringLiteral("Non")); });
    window.load();
    QByteArray drives;
    for (int i = 0; i < window.Drive1->count(); ++i) {
        drives += window.Drive1->itemText(i).toUtf8() + '\t';
    }
    std::printf("shown %s\n", drives.constData());
    std::fflush(stdout);
    if (argc > 3) {
        // A folder opened as the user opens it: its reading may wait on a share.
        window.Dir1->setPath(QString::fromLocal8Bit(argv[3]));
        std::puts("opened");
        std::fflush(stdout);
    }
    const int status = app.exec();
    std::puts("main returned");
    std::fflush(stdout);
    return status;
}

// Reads the child's output until a line starting with that text has come.
bool readUntil(QProcess &program, const QByteArray &start, QByteArray *line, int timeoutMs)
{
    QByteArray seen;
    const bool found = waitFor([&] {
        seen += program.readAllStandardOutput();
        for (const QByteArray &each : seen.split('\n')) {
            if (each.startsWith(start)) {
                *line = each;
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

} // namespace

class TestShares : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void slowListingFillsAsItComes();
    void wakingDiskSoundsTheNewestSelection();
    void silentFileSaysSoThenSounds();
    void silentFolderSaysSoThenFills();
    void copyWaitsForTheShare_data();
    void copyWaitsForTheShare();
    void deletionOnASilentShareIsNotDone();
    void newFolderOnASilentShare();
    void processStartedWithAFileOfASilentShareOpen();
    void startsAndQuitsWithASilentShare_data();
    void startsAndQuitsWithASilentShare();

private:
    QString onShare(const QString &relative) const { return m_share->path() + u'/' + relative; }
    QString behind(const QString &relative) const { return m_share->backingPath() + u'/' + relative; }
    // The window opened on a folder of the share, read while it answered.
    void openOnShare(const QString &relative);

    std::unique_ptr<SoundProbe> m_probe;
    std::unique_ptr<FuseShare> m_share;
    QTemporaryDir m_local;
    std::unique_ptr<form1> m_window;
};

void TestShares::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    m_share = std::make_unique<FuseShare>();
    QVERIFY2(m_share->isMounted(), qPrintable(QStringLiteral("cannot mount the test share: ") + m_share->error()));
    QVERIFY(m_local.isValid());
    QVERIFY(QDir().mkpath(behind(QStringLiteral("Sons"))));
    QVERIFY(QDir().mkpath(behind(QStringLiteral("Beaucoup"))));
    QVERIFY(QDir().mkpath(behind(QStringLiteral("Autre"))));
    for (const char *name : {"a-kick.wav", "b-snare.wav", "c-hat.wav"}) {
        QVERIFY(media_files::writeWav(behind(QStringLiteral("Sons/") + QLatin1String(name)), {120, 440, 0.5}));
    }
    for (int i = 0; i < 3000; ++i) {
        QVERIFY(writeFile(behind(QStringLiteral("Beaucoup/s%1.wav").arg(i, 4, 10, QLatin1Char('0'))), {}));
    }
    QVERIFY(writeFile(behind(QStringLiteral("Autre/tom.wav")), "tom"));
    // A quiet take and a loud one, each read from the share only once: what
    // is heard tells which one played.
    QVERIFY(QDir().mkpath(behind(QStringLiteral("Prises"))));
    for (const char *stem : {"wake", "silent"}) {
        QVERIFY(media_files::writeWav(behind(QStringLiteral("Prises/%1-a-quiet.wav").arg(QLatin1String(stem))),
                                      {1500, 440, quietLevel}));
        QVERIFY(media_files::writeWav(behind(QStringLiteral("Prises/%1-b-loud.wav").arg(QLatin1String(stem))),
                                      {1500, 440, loudLevel}));
    }
    m_window = startMainWindow(m_local.path());
    m_window->CheckConfirm->setChecked(false);
}

void TestShares::init()
{
    QVERIFY2(m_share->release() && m_share->setDelay(0), qPrintable(m_share->error()));
}

void TestShares::cleanup()
{
    // Whatever the test left held answers, so that nothing waits on it any more.
    m_share->release();
    m_share->setDelay(0);
    QTest::qWait(50);
}

void TestShares::openOnShare(const QString &relative)
{
    m_window->Dir1->setPath(onShare(relative));
    QTRY_VERIFY(!m_window->File1->isListing());
    QCOMPARE(m_window->File1->path(), onShare(relative));
}

void TestShares::slowListingFillsAsItComes()
{
    form1 &w = *m_window;
    QVERIFY(m_share->setDelay(20));
    QSignalSpy changes(w.Dir1, &DirList::change);
    w.Dir1->setPath(onShare(QStringLiteral("Beaucoup")));
    // The folder is open before the set returns, as on a local disk, and the
    // window goes on while the rest of its files come.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(w.Dir1->path(), onShare(QStringLiteral("Beaucoup")));
    QCOMPARE(w.Label2->caption(), onShare(QStringLiteral("Beaucoup")));
    QVERIFY(turns(&w));
    QTRY_COMPARE_WITH_TIMEOUT(w.Frame4->title(), QStringLiteral("Fichier source (3000)"), 30000);
    const QStringList names = listedNames(*w.File1);
    QCOMPARE(names.first(), QStringLiteral("s0000.wav"));
    QCOMPARE(names.last(), QStringLiteral("s2999.wav"));
    QCOMPARE(w.Label2->foreColor(), VbColor::ButtonText);
    QCOMPARE(w.Label2->caption(), onShare(QStringLiteral("Beaucoup")));
}

void TestShares::wakingDiskSoundsTheNewestSelection()
{
    REQUIRE_SOUND(*m_probe);
    form1 &w = *m_window;
    openOnShare(QStringLiteral("Prises"));
    QVERIFY(m_probe->silentFor(200, 3000));
    // The disk sleeps: its first answer takes three seconds.
    QVERIFY(m_share->sleep(3000));
    const int quiet = rowOf(*w.File1, QStringLiteral("wake-a-quiet.wav"));
    const QString quietPath = onShare(QStringLiteral("Prises/wake-a-quiet.wav"));
    const QString loudPath = onShare(QStringLiteral("Prises/wake-b-loud.wav"));
    clickEntry(w, quiet);
    // What the user sees moves at once, and the window goes on.
    QCOMPARE(w.WindowsMediaPlayer1->url(), quietPath);
    QCOMPARE(w.Label2->caption(), quietPath + QStringLiteral(" (… Ko)"));
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (%1/4)").arg(quiet + 1));
    QVERIFY(turns(&w));
    // Another file meanwhile: it is the one heard once the disk is up, and
    // the first one never is.
    const qint64 since = SoundProbe::now();
    w.File1->setFocus();
    QTest::keyClick(w.File1, Qt::Key_Down);
    QCOMPARE(w.WindowsMediaPlayer1->url(), loudPath);
    QCOMPARE(w.Label2->caption(), loudPath + QStringLiteral(" (… Ko)"));
    QVERIFY2(m_probe->heardSoundWithin(10000), "nothing was heard once the disk woke up");
    const qint64 first = m_probe->firstLoudAfter(since);
    QVERIFY(first > 0);
    // Heard at the player's half volume, the loud take stands above the
    // quiet one's level from its start to its end.
    constexpr double between = (quietLevel + loudLevel) / 4;
    constexpr qint64 ms = 1000000;
    QTest::qWait(1200);
    QVERIFY2(m_probe->peakBetween(first, first + 50 * ms) > between, "the first file sounded first");
    QVERIFY2(m_probe->peakBetween(first + 1000 * ms, first + 1100 * ms) > between, "the first file sounded after");
    QTRY_VERIFY(w.Label2->caption().startsWith(loudPath + QStringLiteral(" (")));
    QVERIFY(!w.Label2->caption().contains(u'…'));
    QCOMPARE(w.Label2->foreColor(), VbColor::ButtonText);
}

void TestShares::silentFileSaysSoThenSounds()
{
    REQUIRE_SOUND(*m_probe);
    form1 &w = *m_window;
    openOnShare(QStringLiteral("Prises"));
    QVERIFY(m_probe->silentFor(200, 3000));
    QVERIFY(m_share->hold());
    const qint64 clicked = SoundProbe::now();
    clickEntry(w, rowOf(*w.File1, QStringLiteral("silent-b-loud.wav")));
    QVERIFY(turns(&w));
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->caption(), FileFailures::silentShare(QStringLiteral("silent-b-loud.wav")),
                              pastSilenceMs);
    QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    // Nothing sounded while the share was silent (the recorder's blocks come
    // a server cycle late: the last few ms are judged after the release).
    QVERIFY2(m_probe->peakBetween(clicked, SoundProbe::now()) <= SoundProbe::defaultThreshold,
             "the file sounded before its share answered");
    // Still selected when the share answers: it sounds, and its size is told.
    QVERIFY(m_share->release());
    QVERIFY2(m_probe->heardSoundWithin(5000), "the file was not heard once its share answered");
    QTRY_VERIFY(w.Label2->caption().startsWith(onShare(QStringLiteral("Prises/silent-b-loud.wav ("))));
    QCOMPARE(w.Label2->foreColor(), VbColor::ButtonText);
}

void TestShares::silentFolderSaysSoThenFills()
{
    form1 &w = *m_window;
    openOnShare(QStringLiteral("Sons"));
    QVERIFY(m_share->hold());
    w.Dir1->setPath(onShare(QStringLiteral("Autre")));
    QCOMPARE(w.Dir1->path(), onShare(QStringLiteral("Autre")));
    QVERIFY(turns(&w));
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->caption(), FileFailures::silentShare(onShare(QStringLiteral("Autre"))),
                              pastSilenceMs);
    QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    QVERIFY(m_share->release());
    QTRY_COMPARE(listedNames(*w.File1), QStringList{QStringLiteral("tom.wav")});
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (1)"));
    QCOMPARE(w.Label2->caption(), onShare(QStringLiteral("Autre")));
    QCOMPARE(w.Label2->foreColor(), VbColor::ButtonText);
}

void TestShares::copyWaitsForTheShare_data()
{
    QTest::addColumn<bool>("fromShare");
    QTest::addColumn<QString>("silentText");
    QTest::newRow("from the share") << true << FileFailures::silentShare(QStringLiteral("b-snare.wav"));
    QTest::newRow("to the share") << false << QString();
}

void TestShares::copyWaitsForTheShare()
{
    QFETCH(bool, fromShare);
    QFETCH(QString, silentText);
    form1 &w = *m_window;
    QTemporaryDir here;
    QVERIFY(media_files::writeWav(here.filePath(QStringLiteral("b-snare.wav")), {120, 440, 0.5}));
    const QString source = fromShare ? onShare(QStringLiteral("Sons")) : QDir(here.path()).canonicalPath();
    const QString destination = fromShare ? QDir(m_local.path()).canonicalPath() : onShare(QStringLiteral("Autre"));
    // Where the test looks for the copy: never through the share while it is held.
    const QString landed = (fromShare ? destination : behind(QStringLiteral("Autre"))) + QStringLiteral("/b-snare.wav");
    if (fromShare) {
        openOnShare(QStringLiteral("Sons"));
    } else {
        w.Dir1->setPath(source);
        silentText = FileFailures::silentShare(destination);
    }
    const QByteArray original = contents(source + QStringLiteral("/b-snare.wav"));
    w.Label1->setCaption(destination);
    clickEntry(w, rowOf(*w.File1, QStringLiteral("b-snare.wav")));
    QCOMPARE(w.File1->fileName(), QStringLiteral("b-snare.wav"));

    QVERIFY(m_share->hold());
    w.File1->setFocus();
    QTest::keyClick(w.File1, Qt::Key_Return);
    QVERIFY(turns(&w));
    // Nothing is said copied while the share is silent; that it is silent is.
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->caption(), silentText, pastSilenceMs);
    QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    QVERIFY(!QFile::exists(landed));
    QVERIFY(m_share->release());
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->caption(), Copied, 10000);
    QCOMPARE(contents(landed), original);
    QVERIFY(QFile::remove(landed));
}

void TestShares::deletionOnASilentShareIsNotDone()
{
    form1 &w = *m_window;
    QVERIFY(writeFile(behind(QStringLiteral("Sons/z-gone.wav")), "gone"));
    openOnShare(QStringLiteral("Sons"));
    clickEntry(w, rowOf(*w.File1, QStringLiteral("z-gone.wav")));
    QVERIFY(m_share->hold());
    // The share has no trash the program may use: asked to delete for good, the user says yes.
    ModalAnswer forGood(QStringLiteral("Suppression définitive"),
                        [](QWidget *box) { pressButton(box, QStringLiteral("Oui")); }, 30000);
    w.File1->setFocus();
    QTest::keyClick(w.File1, Qt::Key_Backspace);
    QVERIFY(turns(&w));
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->caption(),
                              QStringLiteral("« z-gone.wav » n'a pas été supprimé : le partage réseau ne répond pas."),
                              pastSilenceMs);
    QVERIFY(QFile::exists(behind(QStringLiteral("Sons/z-gone.wav"))));
    QCOMPARE(rowOf(*w.File1, QStringLiteral("z-gone.wav")) >= 0, true);
    QVERIFY(m_share->release());
    // Once the share answers, the deletion is made and the list follows.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(behind(QStringLiteral("Sons/z-gone.wav"))), 10000);
    QTRY_COMPARE(rowOf(*w.File1, QStringLiteral("z-gone.wav")), -1);
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (3)"));
}

void TestShares::newFolderOnASilentShare()
{
    form1 &w = *m_window;
    Form2 &destination = w.form2();
    destination.Dir2->setPath(onShare(QStringLiteral("Autre")));
    QTRY_VERIFY(!destination.Dir2->isListing());
    FormNewFolder &dialog = destination.formNewFolder();
    bool silent = false;
    bool madeLater = false;
    ModalAnswer answer(QStringLiteral("Nouveau dossier"), [&](QWidget *) {
        dialog.nomdossier->setText(QStringLiteral("Kicks"));
        QVERIFY(m_share->hold());
        QTest::mouseClick(dialog.Command1, Qt::LeftButton);
        // Not made while the share is silent, and not said made.
        silent = waitFor([&] { return dialog.Label2->caption() == FileFailures::silentShare(onShare(QStringLiteral("Autre"))); },
                         pastSilenceMs)
            && dialog.isVisible() && !QFileInfo(behind(QStringLiteral("Autre/Kicks"))).isDir();
        QVERIFY(m_share->release());
        madeLater = waitFor([&] { return !dialog.isVisible(); }, 10000);
    });
    QTimer::singleShot(0, &destination, [&] { destination.Command3->click(); });
    ModalAnswer leave(QStringLiteral("Répertoire de destination"),
                      [](QWidget *box) { pressButton(box, QStringLiteral("Annuler")); }, 30000);
    destination.showModal();
    QVERIFY(silent);
    QVERIFY(madeLater);
    QVERIFY(QFileInfo(behind(QStringLiteral("Autre/Kicks"))).isDir());
    QCOMPARE(destination.Dir2->path(), onShare(QStringLiteral("Autre/Kicks")));
}

void TestShares::processStartedWithAFileOfASilentShareOpen()
{
    // The window has a file of the share open (the one it plays) when the
    // share falls silent, and then starts decoder processes (another window
    // here; a spare, the overviews' process in the program): each one's
    // start closes its copy of that descriptor, which waits on the share.
    form1 &w = *m_window;
    openOnShare(QStringLiteral("Sons"));
    clickEntry(w, rowOf(*w.File1, QStringLiteral("a-kick.wav")));
    QVERIFY(!w.WindowsMediaPlayer1->isWaitingForFile());
    // Held for a while only: a window that waited for it comes back, and fails here.
    QVERIFY(m_share->holdFor(10000));
    std::unique_ptr<form1> second = showMainWindow(m_local.path());
    QVERIFY(turns(second.get()));
    // Up and answering while the share is still silent.
    QVERIFY(m_share->status().waiting > 0);
    QVERIFY(m_share->release());
    QVERIFY(DecoderWatch::shared().prepareAndWait());
}

void TestShares::startsAndQuitsWithASilentShare_data()
{
    QTest::addColumn<int>("signal");
    // Ctrl+C, and a logout's or shutdown's end, end it as QUITTER does.
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestShares::startsAndQuitsWithASilentShare()
{
    QFETCH(int, signal);
    // The program starts from a process that has no file of the share open:
    // a process started from one waits for the share in its exec, as it
    // closes its copy of that descriptor.
    m_window->WindowsMediaPlayer1->close();
    // A share that answers nothing at all is mounted before the program starts.
    QVERIFY(m_share->hold());
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--window"), m_local.path(), onShare(QStringLiteral("Sons"))});
    QVERIFY(program.waitForStarted());
    QByteArray line;
    QVERIFY2(readUntil(program, "shown", &line, 30000), "the window did not come up with the share silent");
    // The share is among the drives, by its mount point, while it says nothing.
    QVERIFY2(line.contains(QFile::encodeName(m_share->path()) + " ["), line.constData());
    QVERIFY2(readUntil(program, "opened", &line, 5000), "a folder of the silent share held the window");
    QVERIFY(m_share->waitForWaiting(2));

    // Told to end with its calls to the share still waiting: the window
    // goes, and main returns.
    ::kill(pid_t(program.processId()), signal);
    QVERIFY2(readUntil(program, "main returned", &line, 5000), "main did not return");
    // A thread blocked on the share lives on until it answers: released, the process ends.
    QVERIFY(m_share->release());
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--window") == 0) {
        return windowMain(argc, argv);
    }
    QApplication app(argc, argv);
    TestShares test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_shares.moc"
