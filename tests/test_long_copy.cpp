// A copy long enough to be felt, in the real window: it runs while the window
// answers, refuses a second copy or a deletion meanwhile, ends as a short one
// does, and leaves nothing behind when the window closes during it.
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/startup.h"
#include "main_window/form1.h"
#include "platform/files/file_copy.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/volumes.h"

#include <QProcess>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

// The whole status after a plain copy, and also the start of the longer one shown when a move
// keeps its source, hence the startsWith() further down.
const QString Copied = QStringLiteral("Fichier copié !");
// Past the length from which a copy leaves the window free.
constexpr qint64 bigBytes = qint64(80) << 20;

QByteArray bigData()
{
    QByteArray data(bigBytes, Qt::Uninitialized);
    for (qint64 i = 0; i < bigBytes; i += 4096) {
        data[i] = char(i / 4096);
    }
    return data;
}

// The longest the event loop went without running a 5 ms timer, while condition is false.
qint64 longestStallUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Starting from 0 makes a delay before the first beat count too. With beats at 5, 10 and 70 ms
    // the differences are 5, 5 and 60, and 60 is returned.
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start();
    // The result is dropped, so a timeout looks like success here; the caller has to check the
    // condition again.
    waitFor(condition, timeoutMs);
    return longest;
}

// Where the copy goes: a folder of the suite's own volume, which makes
// unnamed files, or a disk through FUSE, which does not.
enum class Landing { Local, Fuse };

// A copy of a few seconds, whatever the disk: a pause after each piece.
void slowCopies()
{
    FileCopy::setPieceHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
}

// The program as it starts, in a process of its own: its window started in
// the source folder, which copies NAME into the destination folder as the
// user does, tells "copying" once the data flows, and runs until it is told
// to end.
//   --copying SOURCE DESTINATION NAME
int copyingMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    Startup::prepareApplication(app);
    const QStringList arguments = QCoreApplication::arguments();
    FileCopy::setPieceHook([told = false]() mutable {
        if (!std::exchange(told, true)) {
            std::fputs("copying\n", stdout);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    });
    std::unique_ptr<form1> window = startMainWindow(arguments.value(2));
    Startup::quitOnSignals([&window] { window->Command1->click(); });
    window->Label1->setCaption(arguments.value(3));
    clickEntry(*window, rowOf(*window->File1, arguments.value(4)));
    window->File1->setFocus();
    QTest::keyClick(window->File1, Qt::Key_Return);
    return app.exec();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

Q_DECLARE_METATYPE(Landing)

class TestLongCopy : public QObject
{
    Q_OBJECT

private:
    // Canonical like the folder the window is started on: the player's url is compared with this
    // path as text, and a symbolic link in the temporary path would make them differ.
    QString source(const QString &name) const { return QDir(m_source.path()).canonicalPath() + u'/' + name; }
    QString destination(const QString &name) const { return m_destination.filePath(name); }
    void select(const QString &name);

    QTemporaryDir m_source;
    QTemporaryDir m_destination;
    std::unique_ptr<form1> m_window;

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void windowAnswersDuringTheCopy();
    void afterTheCopyTheSourceGoesWhenMoving_data();
    void afterTheCopyTheSourceGoesWhenMoving();
    void endedDuringTheCopy_data();
    void endedDuringTheCopy();
    // Last: it closes the window.
    void closingDuringTheCopyLeavesNothing();
};

void TestLongCopy::initTestCase()
{
    QVERIFY(m_source.isValid() && m_destination.isValid());
    QVERIFY(media_files::writeBytes(source(QStringLiteral("a-kick.wav")), QByteArray(3000, 'a')));
    QVERIFY(media_files::writeBytes(source(QStringLiteral("c-snare.wav")), QByteArray(3000, 'c')));
    slowCopies();
    m_window = startMainWindow(QDir(m_source.path()).canonicalPath());
    m_window->Label1->setCaption(QDir(m_destination.path()).canonicalPath());
    m_window->CheckConfirm->setChecked(false);
    m_window->CheckReplay->setChecked(false);
}

void TestLongCopy::init()
{
    // Written again before each test, since a move deletes it. The old copy goes as well, so that
    // a file found at the destination comes from the current test.
    QVERIFY(media_files::writeBytes(source(QStringLiteral("b-take.wav")), bigData()));
    QFile::remove(destination(QStringLiteral("b-take.wav")));
    m_window->CheckCouper->setChecked(false);
    m_window->File1->refresh();
    m_window->File1->setFocus();
}

void TestLongCopy::cleanupTestCase()
{
    // The window goes before the hook is cleared, so no copy it may still be running sees the hook
    // change.
    m_window.reset();
    FileCopy::setPieceHook({});
}

void TestLongCopy::select(const QString &name)
{
    const int row = rowOf(*m_window->File1, name);
    QVERIFY(row >= 0);
    clickEntry(*m_window, row);
    QCOMPARE(m_window->File1->fileName(), name);
}

void TestLongCopy::windowAnswersDuringTheCopy()
{
    form1 &w = *m_window;
    select(QStringLiteral("b-take.wav"));
    QTest::keyClick(w.File1, Qt::Key_Return);
    // Read with no wait in between, so the key handler itself has to set the status before it
    // returns.
    QVERIFY2(w.Label2->caption().startsWith(QStringLiteral("Copie de « b-take.wav » en cours : ")),
        qPrintable(w.Label2->caption()));

    // Meanwhile the list moves and previews; a second copy and a deletion are refused.
    QTest::qWait(200);
    // The copy must still be running here: with a pause of 15 ms a piece, the 200 ms wait covers
    // about 13 pieces at most.
    QTest::keyClick(w.File1, Qt::Key_Down);
    QCOMPARE(w.WindowsMediaPlayer1->url(), source(QStringLiteral("c-snare.wav")));
    QTest::keyClick(w.File1, Qt::Key_Return);
    QCOMPARE(w.Label2->caption(), QStringLiteral("Une copie est déjà en cours : attendez qu'elle se termine."));
    QTest::keyClick(w.File1, Qt::Key_Backspace);
    QCOMPARE(w.Label2->caption(), QStringLiteral("Une copie est en cours : attendez qu'elle se termine pour effacer."));
    QVERIFY(QFile::exists(source(QStringLiteral("c-snare.wav"))));
    QVERIFY(!QFile::exists(destination(QStringLiteral("c-snare.wav"))));

    QStringList seen;
    const qint64 stall = longestStallUntil(
        [&] {
            // The condition doubles as a probe: each poll notes a caption not met before, and the
            // percentages among them are counted below.
            if (!seen.contains(w.Label2->caption())) {
                seen << w.Label2->caption();
            }
            return w.Label2->caption() == Copied;
        },
        30000);
    QCOMPARE(w.Label2->caption(), Copied);
    QVERIFY2(stall < 100, qPrintable(QStringLiteral("the window stalled for %1 ms").arg(stall)));
    // The status line counted on the way.
    QVERIFY2(seen.filter(QStringLiteral(" %…")).size() >= 3, qPrintable(seen.join(u'\n')));
    QVERIFY(media_files::readBytes(destination(QStringLiteral("b-take.wav"))) == bigData());
    QVERIFY(QFile::exists(source(QStringLiteral("b-take.wav"))));
}

void TestLongCopy::afterTheCopyTheSourceGoesWhenMoving_data()
{
    QTest::addColumn<bool>("selectionMoves");
    QTest::newRow("the copied file still selected: it goes") << false;
    QTest::newRow("another file selected meanwhile: nothing goes") << true;
}

void TestLongCopy::afterTheCopyTheSourceGoesWhenMoving()
{
    QFETCH(bool, selectionMoves);
    form1 &w = *m_window;
    w.CheckCouper->setChecked(true);
    select(QStringLiteral("b-take.wav"));
    QTest::keyClick(w.File1, Qt::Key_Return);
    if (selectionMoves) {
        QTest::keyClick(w.File1, Qt::Key_Up);
        QCOMPARE(w.File1->fileName(), QStringLiteral("a-kick.wav"));
    }
    // The end is the copied file, and the source gone or the status saying why not.
    QVERIFY(waitFor(
        [&] {
            // The full size, 80 × 1,048,576 = 83,886,080 bytes, can be reached before the window
            // has dealt with the end of the copy, so a sign from the window is awaited too. A
            // missing destination has size 0 and prolongs the wait.
            return QFileInfo(destination(QStringLiteral("b-take.wav"))).size() == bigBytes
                && (!QFile::exists(source(QStringLiteral("b-take.wav"))) || w.Label2->caption().startsWith(Copied));
        },
        30000));
    QCOMPARE(QFileInfo(destination(QStringLiteral("b-take.wav"))).size(), bigBytes);
    // Must survive in both rows: a move that deleted whatever is selected at the end would take
    // this file in the second.
    QVERIFY(QFile::exists(source(QStringLiteral("a-kick.wav"))));
    if (selectionMoves) {
        QVERIFY(QFile::exists(source(QStringLiteral("b-take.wav"))));
        QCOMPARE(w.Label2->caption(),
            QStringLiteral("Fichier copié ! « b-take.wav » n'a pas été effacé : un autre fichier est sélectionné."));
    } else {
        QVERIFY(!QFile::exists(source(QStringLiteral("b-take.wav"))));
    }
}

void TestLongCopy::closingDuringTheCopyLeavesNothing()
{
    form1 &w = *m_window;
    select(QStringLiteral("b-take.wav"));
    QTest::keyClick(w.File1, Qt::Key_Return);
    QVERIFY(waitFor([&] { return w.Label2->caption().contains(QStringLiteral(" %…")) && !w.Label2->caption().endsWith(QStringLiteral(" 0 %…")); }, 30000));
    // Under way, nothing bears the sample's name.
    QVERIFY(!QFileInfo::exists(destination(QStringLiteral("b-take.wav"))));
    w.close();
    QCOMPARE(QDir(m_destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(QFileInfo(source(QStringLiteral("b-take.wav"))).size(), bigBytes);
}

void TestLongCopy::endedDuringTheCopy_data()
{
    QTest::addColumn<Landing>("landing");
    QTest::addColumn<int>("signal");
    for (const auto &[landing, where] : {std::pair{Landing::Local, "local folder"}, std::pair{Landing::Fuse, "FUSE disk"}}) {
        // The end a logout, a shutdown or kill gives, which the program hears...
        QTest::addRow("%s, SIGTERM", where) << landing << int(SIGTERM);
        // ... and the one it cannot: the OOM killer's, a crash's.
        QTest::addRow("%s, SIGKILL", where) << landing << int(SIGKILL);
    }
    QTest::newRow("local folder, SIGINT") << Landing::Local << int(SIGINT);
    QTest::newRow("local folder, SIGHUP") << Landing::Local << int(SIGHUP);
}

void TestLongCopy::endedDuringTheCopy()
{
    QFETCH(Landing, landing);
    QFETCH(int, signal);
    std::optional<FuseDiskVolume> volume;
    QTemporaryDir local;
    QString folder = local.path();
    if (landing == Landing::Fuse) {
        if (QString why; !canMountFuseDisk(&why)) {
            QSKIP(qPrintable(QStringLiteral("cannot mount a disk through FUSE: ") + why));
        }
        volume.emplace(qint64(200) << 20);
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        folder = volume->path() + QStringLiteral("/prises");
        QVERIFY(QDir().mkdir(folder));
    }
    const QString name = QStringLiteral("b-take.wav");
    const QString copy = folder + u'/' + name;
    const QStringList before = entriesOf(folder);

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--copying"), QDir(m_source.path()).canonicalPath(), folder, name});
    QVERIFY(program.waitForStarted());
    QByteArray told;
    QVERIFY2(waitFor([&] { return (told += program.readAllStandardOutput()).contains("copying\n"); }, 60000),
             told.constData());
    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(30000));
    if (signal == SIGKILL) {
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    } else {
        // Ended as its quit button ends it.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(entriesOf(folder), before);
    }
    // Whatever was left, nothing bears the sample's name.
    QVERIFY(!QFileInfo::exists(copy) && !QFileInfo(copy).isSymLink());
    if (signal == SIGKILL) {
        // An unnamed file goes with the process; a hidden one stays behind.
        QCOMPARE(entriesOf(folder).size(), before.size() + (landing == Landing::Fuse ? 1 : 0));
    }

    // The next copy of that file is made, and whole.
    form1 &w = *m_window;
    w.Label1->setCaption(folder);
    select(name);
    QTest::keyClick(w.File1, Qt::Key_Return);
    QVERIFY2(waitFor([&] { return w.Label2->caption() == Copied; }, 60000), qPrintable(w.Label2->caption()));
    QVERIFY(media_files::readBytes(copy) == bigData());
    // What the killed run left is gone with it.
    QCOMPARE(entriesOf(folder), QStringList(before) << name);
    w.Label1->setCaption(QDir(m_destination.path()).canonicalPath());
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--copying") == 0) {
        return copyingMain(argc, argv);
    }
    QApplication app(argc, argv);
    TestLongCopy test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_long_copy.moc"
