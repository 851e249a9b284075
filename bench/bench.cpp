/*
 * Drives the main window as a user would, times how long sounds take to be heard, and turns the
 * times into statistics and JSON. For one selection, Run::quietStart() waits for silence, mark()
 * gives t0, the caller starts the sound, and heardAfter() polls for the first loud block. The
 * result goes to Cell::record(), and Cell::json() passes the kept times through summarize() and
 * toJson(). The waits run an event loop, so the window goes on handling its events meanwhile.
 */
#include "bench.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include "main_window/form1.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/file_list.h"
#include "support/modal.h"
#include "support/sound_probe.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>

GST_DEBUG_CATEGORY_STATIC(benchLog);

namespace bench {

qint64 nowNs()
{
    // The recorder's clock: key stamps and sound stamps are compared.
    return SoundProbe::now();
}

double msBetween(qint64 fromNs, qint64 toNs)
{
    return double(toNs - fromNs) / 1e6;
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Ten values with q 0.9 give rank 9, so index 8 of the sorted copy. With q 0.5 the rank is 5:
    // the lower of the two middle values, not their mean. The clamp keeps the index valid even for
    // q at 0 or above 1.
    const auto rank = std::size_t(std::ceil(q * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

Summary summarize(const std::vector<double> &values)
{
    Summary summary;
    summary.count = int(values.size());
    // Stops here because minmax_element would return end(), which must not be dereferenced below.
    if (values.empty()) {
        return summary;
    }
    summary.median = percentile(values, 0.5);
    summary.p90 = percentile(values, 0.9);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    summary.min = *low;
    summary.max = *high;
    return summary;
}

QJsonObject toJson(const Summary &summary, const std::vector<double> &values)
{
    QJsonObject object{{QStringLiteral("count"), summary.count},
        {QStringLiteral("median"), summary.median},
        {QStringLiteral("p90"), summary.p90},
        {QStringLiteral("min"), summary.min},
        {QStringLiteral("max"), summary.max}};
    if (!values.empty()) {
        QJsonArray all;
        for (double value : values) {
            // Kept to the microsecond: 1.23456 becomes 1.235. The summary's own figures are not
            // rounded.
            all.append(std::round(value * 1000) / 1000);
        }
        object.insert(QStringLiteral("values"), all);
    }
    return object;
}

int roundsWanted(int fallback)
{
    bool ok = false;
    const int rounds = qEnvironmentVariableIntValue("QUIVANE_BENCH_ROUNDS", &ok);
    // Unset, not a number, zero or negative: the fallback is used.
    return ok && rounds > 0 ? rounds : fallback;
}

void Cell::record(double ms, bool measured)
{
    // A warm-up that failed leaves -1 in first and is not a miss, so values never holds a negative
    // time.
    if (!measured) {
        first = ms;
    } else if (ms < 0) {
        ++misses;
    } else {
        values.push_back(ms);
    }
}

QJsonObject Cell::json() const
{
    QJsonObject object = toJson(summarize(values), values);
    object.insert(QStringLiteral("misses"), misses);
    object.insert(QStringLiteral("first"), first);
    return object;
}

Summary summaryFrom(const QJsonObject &object)
{
    Summary summary;
    summary.count = object.value(QStringLiteral("count")).toInt();
    summary.median = object.value(QStringLiteral("median")).toDouble();
    summary.p90 = object.value(QStringLiteral("p90")).toDouble();
    summary.min = object.value(QStringLiteral("min")).toDouble();
    summary.max = object.value(QStringLiteral("max")).toDouble();
    return summary;
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return file.write(QJsonDocument(object).toJson()) > 0;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

void turnOnFormats(form1 &window, const QStringList &captions)
{
    ModalAnswer dialog(QStringLiteral("Formats à afficher"), [captions](QWidget *modal) {
        for (QCheckBox *box : modal->findChildren<QCheckBox *>()) {
            // A click toggles the box, so one already ticked must be left alone or its format
            // would be turned off.
            if (captions.contains(box->text()) && !box->isChecked()) {
                QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
            }
        }
        pressButton(modal, QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(window.Command6, Qt::LeftButton);
    if (!dialog.answered()) {
        qWarning("the formats dialog did not open");
    }
    window.File1->setFocus();
}

void pressKey(form1 &window, int key)
{
    QTest::keyClick(window.File1, Qt::Key(key));
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    bool held = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Tested before the clock, so a condition that comes true on the last, late poll still
        // counts as held.
        held = condition();
        if (held || clock.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    poll.start(1);
    loop.exec();
    return held;
}

double timedMs(const std::function<void()> &action)
{
    const qint64 start = nowNs();
    action();
    return msBetween(start, nowNs());
}

Heartbeat::Heartbeat()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = nowNs();
        // Beats 5 ms apart record a 4 ms stall; a beat that comes early records 0. The first gap
        // runs from start(), and a second start() adds to the gaps already there.
        m_gaps.push_back(std::max(0.0, msBetween(m_last, now) - 1.0));
        m_last = now;
    });
}

void Heartbeat::start()
{
    m_last = nowNs();
    m_timer.start();
}

void Heartbeat::stop()
{
    m_timer.stop();
}

void Run::quietStart()
{
    probe.silentFor(quietMs, 2000);
    pause(int(std::uniform_int_distribution<int>(0, 5)(jitter)));
}

qint64 Run::mark(const char *road, const QString &name)
{
    // Logged before the stamp is taken, so that the cost of logging stays out of the latency.
    GST_CAT_INFO(benchLog, "t0 %s %s", road, qPrintable(name));
    return nowNs();
}

double Run::heardAfter(qint64 t0)
{
    qint64 loud = -1;
    waitUntil(
        [&] {
            // Each poll overwrites loud, so after a timeout it is still negative and the result is
            // -1, which Cell::record() counts as a miss when measured.
            loud = firstLoudAfter ? firstLoudAfter(t0) : probe.firstLoudAfter(t0);
            return loud >= 0;
        },
        soundTimeoutMs);
    const double ms = loud < 0 ? -1 : msBetween(t0, loud);
    GST_CAT_INFO(benchLog, "heard %.2f ms after t0", ms);
    return ms;
}

void initMarks()
{
    // Must run before the first mark(), as benchLog points to no category until then.
    GST_DEBUG_CATEGORY_INIT(benchLog, "quivane-bench", 0, "benchmark marks");
}

} // namespace bench
