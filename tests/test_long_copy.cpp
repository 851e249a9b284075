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

#include "main_window/form1.h"
#include "platform/files/file_copy.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"

#include <chrono>
#include <thread>

namespace {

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
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start();
    waitFor(condition, timeoutMs);
    return longest;
}

} // namespace

class TestLongCopy : public QObject
{
    Q_OBJECT

private:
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
    void closingDuringTheCopyLeavesNothing();
};

void TestLongCopy::initTestCase()
{
    QVERIFY(m_source.isValid() && m_destination.isValid());
    QVERIFY(media_files::writeBytes(source(QStringLiteral("a-kick.wav")), QByteArray(3000, 'a')));
    QVERIFY(media_files::writeBytes(source(QStringLiteral("c-snare.wav")), QByteArray(3000, 'c')));
    // A copy of seconds, whatever the disk: a pause after each piece.
    FileCopy::setPieceHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
    m_window = startMainWindow(QDir(m_source.path()).canonicalPath());
    m_window->Label1->setCaption(QDir(m_destination.path()).canonicalPath());
    m_window->CheckConfirm->setChecked(false);
    m_window->CheckReplay->setChecked(false);
}

void TestLongCopy::init()
{
    QVERIFY(media_files::writeBytes(source(QStringLiteral("b-take.wav")), bigData()));
    QFile::remove(destination(QStringLiteral("b-take.wav")));
    m_window->CheckCouper->setChecked(false);
    m_window->File1->refresh();
    m_window->File1->setFocus();
}

void TestLongCopy::cleanupTestCase()
{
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
    QVERIFY2(w.Label2->caption().startsWith(QStringLiteral("Copie de « b-take.wav » en cours : ")),
        qPrintable(w.Label2->caption()));

    // Meanwhile the list moves and previews; a second copy and a deletion are refused.
    QTest::qWait(200);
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
            return QFileInfo(destination(QStringLiteral("b-take.wav"))).size() == bigBytes
                && (!QFile::exists(source(QStringLiteral("b-take.wav"))) || w.Label2->caption().startsWith(Copied));
        },
        30000));
    QCOMPARE(QFileInfo(destination(QStringLiteral("b-take.wav"))).size(), bigBytes);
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

QTEST_MAIN(TestLongCopy)
#include "test_long_copy.moc"
