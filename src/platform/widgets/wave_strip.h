#pragma once

#include "platform/media/wave_overview.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

// The position bar of the player: the file's sound at a glance, the part
// already heard tinted, the play-head, and the loop region. A click seeks
// there, a drag scrubs; a drag with the right button, or with Shift, marks a
// region. Reached with Tab only, so that a click leaves the focus in the
// file list; focused, the arrow, page, Home and End keys move the play-head.
class WaveStrip : public QWidget
{
    Q_OBJECT

public:
    explicit WaveStrip(QWidget *parent = nullptr);

    // A time as the player shows it: "0:12", "1:05:00".
    static QString timeText(qint64 ms);

    void setOverview(const WaveOverview &overview);
    const WaveOverview &overview() const { return m_overview; }
    // The file's length in ms; -1 when not known, and the bins set the span.
    void setDuration(qint64 durationMs);
    // What the strip's width stands for, in ms: the duration, or the bins there are.
    qint64 span() const;

    // Where the play-head stands, in ms; ignored while the user drags it.
    void setPosition(qint64 positionMs);
    qint64 position() const { return m_position; }
    bool isDragging() const;

    // The loop region to show; to <= from shows none.
    void setRegion(qint64 fromMs, qint64 toMs);
    qint64 regionFrom() const { return m_regionFrom; }
    qint64 regionTo() const { return m_regionTo; }

    // The steps of the keys, in ms, from the span.
    qint64 smallStep() const;
    qint64 largeStep() const;
    // Moves the play-head by hand and asks for a seek there, as a key does.
    void moveTo(qint64 positionMs);

    // The ground and the sound's ink, outside and inside the part heard.
    struct Colours
    {
        QColor ground;
        QColor ink;
        QColor heardGround;
        QColor heardInk;
        QColor playHead;
        QColor regionEdge;
    };
    Colours colours() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user asks to hear from there: at a press, now and then while
    // dragging, at the release, and at each key.
    void seekRequested(qint64 positionMs);
    // The play-head follows the hand (for the time shown beside).
    void scrubbed(qint64 positionMs);
    // A region marked by hand, or from = to = 0 when a click clears it.
    void regionRequested(qint64 fromMs, qint64 toMs);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    enum class Gesture { None, Seeking, RegionPending, RegionDragging };

    QRect groove() const;
    qint64 timeAt(qreal x) const;
    QSize deviceSize(qreal ratio) const;
    // The device pixel column of a time, from the groove's left, at that scale.
    int columnOf(qint64 ms, qreal ratio) const;
    qreal xOfColumn(int column, qreal ratio) const;
    void renderWave(qreal ratio);
    void updateColumns(int from, int to);
    void showPosition(qint64 positionMs);
    void showDraft(qint64 fromMs, qint64 toMs);
    void scrubTo(qint64 positionMs);
    void clickAt(qint64 positionMs);
    void sendPendingSeek();

    WaveOverview m_overview;
    qint64 m_duration = -1;
    qint64 m_position = 0;
    qint64 m_regionFrom = 0;
    qint64 m_regionTo = 0;

    // The wave drawn once per device pixel, in the plain and in the heard colours.
    QImage m_plain;
    QImage m_heard;
    qreal m_ratio = 1.0;

    Gesture m_gesture = Gesture::None;
    Qt::MouseButton m_button = Qt::NoButton;
    QPoint m_pressPoint;
    qint64 m_anchor = 0;
    qint64 m_draftFrom = 0;
    qint64 m_draftTo = 0;
    // A seek while dragging waits for the throttle; -1 when none waits.
    qint64 m_pendingSeek = -1;
    qint64 m_lastSeek = -1;
    QTimer m_throttle;
    // The platform asks for the menu at the press of the right button: held
    // until the release tells a click from a drag.
    bool m_menuHeld = false;
    QPoint m_menuGlobal;
    bool m_swallowMenu = false;
};
