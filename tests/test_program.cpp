// The program itself, started as its users start it, in a process of its
// own: told to end while it asks its start-up question, it ends, and main
// returns 0 (a logout, a shutdown or Ctrl+C in a terminal must not leave it
// waiting on an answer nobody will give).
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Whether the process has its own handler for signal (the set in /proc's "SigCgt").
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Read whole: /proc tells no size, and a file of size 0 is at its end.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void endsWhenToldDuringTheStartQuestion_data();
    void endsWhenToldDuringTheStartQuestion();
};

void TestProgram::endsWhenToldDuringTheStartQuestion_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("afterMs");
    QTest::newRow("Ctrl+C, question up") << int(SIGINT) << 1000;
    QTest::newRow("SIGTERM, question up") << int(SIGTERM) << 1000;
    QTest::newRow("SIGHUP, question up") << int(SIGHUP) << 1000;
    // Before the question's loop runs: the end waits for it, then ends it.
    QTest::newRow("SIGTERM, at once") << int(SIGTERM) << 0;
}

void TestProgram::endsWhenToldDuringTheStartQuestion()
{
    QFETCH(int, signal);
    QFETCH(int, afterMs);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its settings go to a folder of the test's.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(QUIVANE_PROGRAM), {});
    QVERIFY(program.waitForStarted());
    const auto ended = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    });
    // Until it catches the signal, the signal would kill it rather than tell it.
    QTRY_VERIFY_WITH_TIMEOUT(catches(program.processId(), signal), 20000);
    QTest::qWait(afterMs);
    QCOMPARE(program.state(), QProcess::Running);
    ::kill(pid_t(program.processId()), signal);
    QVERIFY2(program.waitForFinished(10000), "the program went on asking its question");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
