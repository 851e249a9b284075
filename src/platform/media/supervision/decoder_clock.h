#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The time a supervisor reads its bounds by, and the beat it looks at its
// processes on. The real one is steady and beats on a timer; tests bring one
// they move by hand.
class DecoderClock : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DecoderClock() override = default;

    // Milliseconds from any fixed moment.
    virtual qint64 nowMs() const = 0;
    // Beats every intervalMs while on.
    virtual void setBeating(bool on, int intervalMs) = 0;

signals:
    void beat();
};

class SteadyClock final : public DecoderClock
{
public:
    explicit SteadyClock(QObject *parent = nullptr)
        : DecoderClock(parent)
    {
        m_since.start();
        connect(&m_timer, &QTimer::timeout, this, &DecoderClock::beat);
    }

    qint64 nowMs() const override { return m_since.elapsed(); }
    void setBeating(bool on, int intervalMs) override
    {
        if (!on) {
            m_timer.stop();
        } else if (!m_timer.isActive() || m_timer.interval() != intervalMs) {
            m_timer.start(intervalMs);
        }
    }

private:
    QElapsedTimer m_since;
    QTimer m_timer;
};
