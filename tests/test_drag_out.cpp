#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <thread>

#include "main_window/form1.h"
#include "platform/media/media_engine.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/sound_probe.h"
#include "support/x_display.h"

// A file dragged out of the file list into another program, on a private X
// server, with the pointer moved through the server as a hand moves it: the
// other program gets the file to copy, and the window neither copies it
// anywhere nor plays another file meanwhile.

namespace {
constexpr int screenWidth = 1600;
constexpr int screenHeight = 1000;
// Generous: the suite runs many programs at once on a small machine.
constexpr int startMs = 30000;
constexpr int dropMs = 90000;

const QString Copied = QStringLiteral("Fichier copié !");

// The other program: its window, and what it says.
struct DropTarget
{
    QProcess process;
    bool ready = false;
    std::atomic_int answered{0};
    QJsonObject drop;
    QByteArray output;

    void start(const QRect &place)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            output += process.readAllStandardOutput();
            qsizetype end;
            while ((end = output.indexOf('\n')) >= 0) {
                const QByteArray line = output.left(end).trimmed();
                output.remove(0, end + 1);
                if (line == "ready") {
                    ready = true;
                } else if (line == "over") {
                    ++answered;
                } else if (line.startsWith('{')) {
                    drop = QJsonDocument::fromJson(line).object();
                }
            }
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QUIVANE_DROP_TARGET),
                      {QString::number(place.x()), QString::number(place.y()), QString::number(place.width()),
                       QString::number(place.height())});
    }

    ~DropTarget()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// A widget's point in the screen's pixels, where the X server's pointer goes.
QPoint onScreen(const QWidget *widget, QPoint point)
{
    return widget->mapToGlobal(point) * widget->devicePixelRatio();
}

QPoint entryOnScreen(form1 &window, int row)
{
    const QRect place = window.File1->visualRect(window.File1->model()->index(row, 0));
    return onScreen(window.File1->viewport(), place.center());
}

// Moves the pointer there in small steps, at a hand's pace.
void glide(FakePointer &pointer, QPoint from, QPoint to)
{
    const QPoint way = to - from;
    const int steps = qMax(1, way.manhattanLength() / 6);
    for (int i = 1; i <= steps; ++i) {
        pointer.moveTo(from + way * i / steps);
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
}

// A click as a hand makes it: the pointer trembles a little while pressed.
void clickAt(QPoint at)
{
    FakePointer pointer;
    pointer.moveTo(at);
    pointer.press();
    pointer.moveTo(at + QPoint(1, 1));
    pointer.release();
}

QString canonical(const QString &path)
{
    return QDir(path).canonicalPath();
}
} // namespace

class TestDragOut : public QObject
{
    Q_OBJECT

public:
    explicit TestDragOut(QString noDisplay)
        : m_noDisplay(std::move(noDisplay))
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dragGivesTheFileToCopy_data();
    void dragGivesTheFileToCopy();
    void doubleClickStillCopies();

private:
    QString m_noDisplay;
    std::unique_ptr<SoundProbe> m_probe;
    std::unique_ptr<QTemporaryDir> m_source;
    std::unique_ptr<QTemporaryDir> m_destination;
    std::unique_ptr<form1> m_window;
};

void TestDragOut::initTestCase()
{
    // Before anything opens a sound stream: it points them at its own sink.
    m_probe = std::make_unique<SoundProbe>();
    if (!m_noDisplay.isEmpty()) {
        QSKIP(qPrintable(m_noDisplay));
    }
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), qPrintable(QGuiApplication::platformName()));
    if (!FakePointer().isValid()) {
        QSKIP("the X server has no XTest extension");
    }
}

void TestDragOut::init()
{
    m_source = std::make_unique<QTemporaryDir>();
    m_destination = std::make_unique<QTemporaryDir>();
    QVERIFY(m_source->isValid() && m_destination->isValid());
    // Long enough to go on sounding through a slow drag.
    QVERIFY(media_files::writeWav(m_source->filePath(QStringLiteral("a-kick.wav")), {30000, 110, 0.5}));
    QVERIFY(media_files::writeWav(m_source->filePath(QStringLiteral("b-snare.wav")), {2000, 440, 0.5}));
    QVERIFY(media_files::writeWav(m_source->filePath(QStringLiteral("c-hat.wav")), {2000, 880, 0.5}));
    m_window = startMainWindow(m_source->path());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), startMs));
    QCOMPARE(m_window->File1->listCount(), 3);
    // A copy, if one were made, would land here.
    m_window->Label1->setCaption(canonical(m_destination->path()));
}

void TestDragOut::cleanup()
{
    m_window.reset();
    QDir::setCurrent(QDir::tempPath());
}

void TestDragOut::dragGivesTheFileToCopy_data()
{
    QTest::addColumn<int>("selectedBefore");
    QTest::newRow("the entry already selected and playing") << 0;
    QTest::newRow("another entry selected") << 1;
    QTest::newRow("nothing selected") << -1;
}

void TestDragOut::dragGivesTheFileToCopy()
{
    QFETCH(int, selectedBefore);
    form1 &w = *m_window;
    const QString folder = canonical(m_source->path());
    const QString dragged = folder + QStringLiteral("/a-kick.wav");
    const QByteArray bytes = media_files::readBytes(dragged);

    if (selectedBefore >= 0) {
        // A plain click with a real pointer previews, as it always did.
        clickAt(entryOnScreen(w, selectedBefore));
        QVERIFY(waitFor([&] { return w.File1->listIndex() == selectedBefore; }, startMs));
        QCOMPARE(w.WindowsMediaPlayer1->url(), folder + QLatin1Char('/') + w.File1->list(selectedBefore));
        // The next press is a gesture of its own, not the second half of a double click.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
    }

    // The other program's window, well to the right of ours.
    const QRect window = w.frameGeometry();
    const QRect place(window.right() + 120, window.top() + 80, 300, 300);
    QVERIFY(place.right() < screenWidth);
    DropTarget target;
    target.start(place);
    QVERIFY2(waitFor([&] { return target.ready; }, startMs), "the drop target did not show its window");

    // Pressed on the first entry, down over the two others, then across to the target.
    const QPoint pressAt = entryOnScreen(w, 0);
    const QPoint lastEntry = entryOnScreen(w, 2);
    const QPoint dropAt = place.center() * w.devicePixelRatio();
    std::atomic_bool released{false};
    // Off the Qt thread: the drag runs a loop of its own inside the window's
    // mouse handling until the drop.
    std::thread hand([&] {
        FakePointer pointer;
        pointer.moveTo(pressAt);
        pointer.press();
        glide(pointer, pressAt, lastEntry);
        glide(pointer, lastEntry, dropAt);
        // Held over the target until the source has its answers: it only
        // drops where it was told it may.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dropMs);
        for (int i = 0; target.answered < 3 && std::chrono::steady_clock::now() < deadline; ++i) {
            pointer.moveTo(dropAt + QPoint(i % 2 ? 2 : -2, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        pointer.release();
        released = true;
    });
    const bool dropped = waitFor([&] { return !target.drop.isEmpty(); }, dropMs);
    waitFor([&] { return released.load(); }, dropMs);
    hand.join();
    QVERIFY2(dropped, qPrintable(QStringLiteral("nothing was dropped; the target answered %1 times")
                                     .arg(target.answered.load())));

    // The target was offered the file, as a copy only.
    const QString uri = QUrl::fromLocalFile(dragged).toString();
    QCOMPARE(target.drop.value(QLatin1String("uris")).toArray(), QJsonArray{uri});
    QCOMPARE(target.drop.value(QLatin1String("action")).toString(), QStringLiteral("copy"));
    QCOMPARE(target.drop.value(QLatin1String("possible")).toArray(), QJsonArray{QStringLiteral("copy")});
    QCOMPARE(target.drop.value(QLatin1String("gnome")).toString(), QStringLiteral("copy\n") + uri);
    QVERIFY(waitFor([&] { return target.process.state() == QProcess::NotRunning; }, startMs));
    QCOMPARE(target.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(target.process.exitCode(), 0);

    // The file stays, whole; nothing was copied by the window itself.
    QCOMPARE(media_files::readBytes(dragged), bytes);
    QVERIFY(QDir(m_destination->path()).isEmpty());
    QVERIFY2(w.Label2->caption() != Copied, qPrintable(w.Label2->caption()));

    // The file pressed is the one heard, still; no entry passed over took its place.
    QCOMPARE(w.File1->listIndex(), 0);
    QCOMPARE(w.WindowsMediaPlayer1->url(), dragged);
    QVERIFY(w.Label2->caption().startsWith(dragged + QStringLiteral(" (")));
    if (m_probe->available()) {
        QCOMPARE(w.WindowsMediaPlayer1->engine().state(), MediaEngine::State::Playing);
        QVERIFY2(m_probe->heardSoundWithin(2000), "the dragged file stopped sounding");
    }
    w.WindowsMediaPlayer1->stop();
}

void TestDragOut::doubleClickStillCopies()
{
    form1 &w = *m_window;
    const QPoint at = entryOnScreen(w, 1);
    FakePointer pointer;
    pointer.moveTo(at);
    for (int i = 0; i < 2; ++i) {
        pointer.press();
        pointer.release();
    }
    QVERIFY(waitFor([&] { return w.Label2->caption() == Copied; }, startMs));
    QCOMPARE(media_files::readBytes(m_destination->filePath(QStringLiteral("b-snare.wav"))),
             media_files::readBytes(m_source->filePath(QStringLiteral("b-snare.wav"))));
    QCOMPARE(w.WindowsMediaPlayer1->url(), canonical(m_source->path()) + QStringLiteral("/b-snare.wav"));
}

int main(int argc, char **argv)
{
    // Started first: the application connects to the display it finds.
    PrivateXServer server(screenWidth, screenHeight);
    if (!server.display().isEmpty()) {
        qputenv("DISPLAY", server.display().toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The private display has no session bus. Without an address, D-Bus
        // would try to start one for it (dbus-launch), which outlives the test.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quivane-test-bus");
        }
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDragOut test(server.failure());
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_drag_out.moc"
