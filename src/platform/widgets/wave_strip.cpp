/*
 * Draws a sound's waveform as a strip with a play-head and a marked region, and turns mouse,
 * keyboard and assistive input into requests to seek or to mark a region. The wave is rendered
 * once into two images, heard and not yet heard, and painting joins them at the play-head. A null
 * m_plain means both must be rendered again. Input runs through a gesture state from press to
 * release; scrubbing sends its seeks through a throttle, while clicks and keys seek at once. A
 * region is only requested by signal: the marked one changes when setRegion is called.
 */
#include "platform/widgets/wave_strip.h"

#include "platform/widgets/contrast.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A scrub seeks at most this often: each seek cuts the sound with a short
// fade, and a snippet this long is still heard as the sound under the hand.
constexpr int scrubIntervalMs = 150;
// Below this a bin is silence (about -60 dB of full scale).
constexpr int silentPeak = 32;
// About 27 % opaque, so the wave stays visible under the region.
constexpr int bandAlpha = 70;

// A t of 0 gives a, 1 gives b; alpha is dropped.
QColor mixed(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Widened to int first, as the magnitude of -32768 does not fit 16 bits.
int peakOf(std::int16_t low, std::int16_t high)
{
    return std::max(std::abs(int(low)), std::abs(int(high)));
}

double seconds(qint64 ms)
{
    return double(ms) / 1000.0;
}

// What assistive tools see: a slider whose value is the play-head, in seconds.
class WaveStripAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit WaveStripAccessible(WaveStrip *strip)
        : QAccessibleWidget(strip, QAccessible::Slider)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) {
            // The cast matters with two base classes: the value interface lies at another address
            // than the object's first base.
            return static_cast<QAccessibleValueInterface *>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value) {
            return WaveStrip::timeText(strip()->position());
        }
        return QAccessibleWidget::text(type);
    }

    QVariant currentValue() const override { return seconds(strip()->position()); }
    void setCurrentValue(const QVariant &value) override
    {
        // A disabled strip does not follow assistive tools either. Seconds are rounded to
        // milliseconds, and moveTo keeps them within the span.
        if (strip()->isEnabled()) {
            strip()->moveTo(qint64(std::llround(value.toDouble() * 1000.0)));
        }
    }
    QVariant maximumValue() const override { return seconds(strip()->span()); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return seconds(strip()->smallStep()); }

private:
    WaveStrip *strip() const { return static_cast<WaveStrip *>(widget()); }
};

QAccessibleInterface *stripFactory(const QString &key, QObject *object)
{
    if (key == QLatin1String("WaveStrip")) {
        if (auto *strip = qobject_cast<WaveStrip *>(object)) {
            return new WaveStripAccessible(strip);
        }
    }
    // Null tells Qt that this factory does not serve the object, so it looks further.
    return nullptr;
}

void installAccessible()
{
    // The static runs its initialiser once, so several strips still install a single factory.
    static const bool installed = [] {
        QAccessible::installFactory(stripFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

WaveStrip::WaveStrip(QWidget *parent)
    : QWidget(parent)
{
    installAccessible();
    // Qt no longer clears the background, so paintEvent must cover the whole rect.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Focus comes by the Tab key, not by a click.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_throttle.setSingleShot(true);
    m_throttle.setInterval(scrubIntervalMs);
    connect(&m_throttle, &QTimer::timeout, this, &WaveStrip::sendPendingSeek);
}

QString WaveStrip::timeText(qint64 ms)
{
    // Negative times count as 0 and parts of a second are cut off: 65999 ms gives 1:05, and
    // 3725000 ms gives 1:02:05.
    const qint64 total = std::max<qint64>(0, ms) / 1000;
    const QChar zero(u'0');
    if (total >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(total / 3600)
            .arg(total / 60 % 60, 2, 10, zero)
            .arg(total % 60, 2, 10, zero);
    }
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, zero);
}

QSize WaveStrip::sizeHint() const
{
    return QSize(120, 18);
}

QSize WaveStrip::minimumSizeHint() const
{
    return QSize(40, 18);
}

void WaveStrip::setOverview(const WaveOverview &overview)
{
    m_overview = overview;
    // Dropping the image makes the next paint render the wave again.
    m_plain = QImage();
    update();
}

void WaveStrip::setDuration(qint64 durationMs)
{
    if (durationMs != m_duration) {
        m_duration = durationMs;
        m_plain = QImage();
        update();
    }
}

// A known duration wins over the time the overview covers. A result of 0 or less means the length
// is unknown, and the strip then takes no seeks and shows no play-head.
qint64 WaveStrip::span() const
{
    return m_duration > 0 ? m_duration : qint64(m_overview.coveredMs());
}

bool WaveStrip::isDragging() const
{
    return m_gesture == Gesture::Seeking;
}

void WaveStrip::setPosition(qint64 positionMs)
{
    // While the user scrubs, the player's reports would pull the play-head away from the hand.
    if (!isDragging()) {
        showPosition(positionMs);
    }
}

void WaveStrip::setRegion(qint64 fromMs, qint64 toMs)
{
    // An empty or reversed range means no region, held as 0 and 0.
    if (toMs <= fromMs) {
        fromMs = toMs = 0;
    }
    if (fromMs != m_regionFrom || toMs != m_regionTo) {
        m_regionFrom = fromMs;
        m_regionTo = toMs;
        update();
    }
}

qint64 WaveStrip::smallStep() const
{
    // A tenth of a short sample, a second of a long file.
    const qint64 tenth = span() / 10 / 100 * 100;
    // Cut to whole tenths of a second: a span of 2570 ms gives 257, then 200. The clamp gives at
    // least 100 ms and at most a second.
    return std::clamp<qint64>(tenth, 100, 1000);
}

qint64 WaveStrip::largeStep() const
{
    return smallStep() * 10;
}

// Seeks at once, past the throttle. The position is noted in m_lastSeek so that a scrub still
// resting on it does not send the same seek again.
void WaveStrip::moveTo(qint64 positionMs)
{
    if (span() <= 0) {
        return;
    }
    positionMs = std::clamp<qint64>(positionMs, 0, span());
    showPosition(positionMs);
    emit scrubbed(positionMs);
    m_lastSeek = positionMs;
    emit seekRequested(positionMs);
}

WaveStrip::Colours WaveStrip::colours() const
{
    const QPalette &p = palette();
    Colours c;
    c.ground = p.color(QPalette::Base);
    // The quiet grey of a wave not yet heard, still a visible graphic on its ground (3:1).
    c.ink = Contrast::towards(mixed(p.color(QPalette::Text), c.ground, 0.45), c.ground, 3.0);
    c.heardGround = mixed(c.ground, p.color(QPalette::Highlight), 0.3);
    c.heardInk = Contrast::towards(p.color(QPalette::Highlight), c.heardGround, 3.0);
    // The play-head stands where the two grounds meet, so it is adjusted for contrast against one
    // and then the other.
    c.playHead = Contrast::towards(Contrast::towards(p.color(QPalette::Text), c.ground, 4.5), c.heardGround, 3.0);
    c.regionEdge = Contrast::towards(p.color(QPalette::Highlight), c.ground, 3.0);
    // As they land in 8-bit pixels.
    for (QColor *colour : {&c.ground, &c.ink, &c.heardGround, &c.heardInk, &c.playHead, &c.regionEdge}) {
        *colour = QColor(colour->rgb());
    }
    return c;
}

QRect WaveStrip::groove() const
{
    // Leaves one pixel all round for the frame.
    return rect().adjusted(1, 1, -1, -1);
}

qint64 WaveStrip::timeAt(qreal x) const
{
    const QRect inner = groove();
    if (inner.width() <= 0) {
        return 0;
    }
    // A drag past either end of the strip stays at the start or the end of the sound.
    const double share = std::clamp((x - inner.left()) / inner.width(), 0.0, 1.0);
    return qint64(std::llround(share * double(span())));
}

QSize WaveStrip::deviceSize(qreal ratio) const
{
    // The groove in device pixels: 16 logical rows at ratio 1.5 are 24 rows of the image.
    return QSize(int(std::lround(groove().width() * ratio)), int(std::lround(groove().height() * ratio)));
}

int WaveStrip::columnOf(qint64 ms, qreal ratio) const
{
    const qint64 total = span();
    const int columns = deviceSize(ratio).width();
    if (total <= 0 || columns <= 0) {
        return 0;
    }
    // The result may equal columns, one past the last, when the sound is at its end. With 400
    // columns, 30000 ms of 120000 is column 100.
    return int(std::clamp<qint64>(ms * columns / total, 0, columns));
}

qreal WaveStrip::xOfColumn(int column, qreal ratio) const
{
    // The way back from device columns to the widget's logical coordinates.
    return groove().left() + column / ratio;
}

void WaveStrip::renderWave(qreal ratio)
{
    const QSize size = deviceSize(ratio);
    const Colours c = colours();
    m_ratio = ratio;
    m_plain = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // Both images hold the same wave in different colours, so a moving play-head only shifts the
    // seam and renders nothing.
    m_heard = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_plain.fill(c.ground);
    m_heard.fill(c.heardGround);
    const int bins = m_overview.bins();
    const qint64 total = span();
    if (size.isEmpty() || bins == 0 || total <= 0 || m_overview.rate <= 0 || m_overview.binFrames <= 0) {
        return;
    }
    // For example, 441 frames at a rate of 44100 make a bin of 10 ms.
    const double binMs = double(m_overview.binFrames) * 1000.0 / m_overview.rate;
    const int channels = m_overview.channels;
    // Channel 0 (and the other even ones) above the centre, 1 below; mono mirrored.
    const int upper = size.height() / 2;
    const int lower = size.height() - upper;
    const QRgb plainInk = c.ink.rgba();
    const QRgb heardInk = c.heardInk.rgba();
    for (int column = 0; column < size.width(); ++column) {
        // Each column takes the loudest of the bins it spans. With 600 columns for 60000 ms and 10
        // ms bins, column 5 runs from 500 to 600 ms and reads bins 50 to 59. A column narrower
        // than a bin still reads one.
        const double from = double(column) * total / size.width();
        const double to = double(column + 1) * total / size.width();
        const int first = int(from / binMs);
        // The overview may end before the span does; the remaining columns keep the bare ground.
        if (first >= bins) {
            break;
        }
        const int last = std::clamp(int(std::ceil(to / binMs)) - 1, first, bins - 1);
        int up = 0;
        int down = 0;
        for (int bin = first; bin <= last; ++bin) {
            for (int channel = 0; channel < channels; ++channel) {
                const int peak = peakOf(m_overview.minimum(bin, channel), m_overview.maximum(bin, channel));
                if (channel % 2 == 0) {
                    up = std::max(up, peak);
                }
                if (channel % 2 == 1 || channels == 1) {
                    down = std::max(down, peak);
                }
            }
        }
        const auto rows = [](int peak, int half) {
            // A sound just above silence still shows one row: a peak of 33 over 12 rows rounds to
            // 0 and is raised to 1. Full scale fills the half.
            return peak <= silentPeak ? 0 : std::clamp(int(std::lround(double(peak) * half / 32768.0)), 1, half);
        };
        const int top = upper - rows(up, upper);
        const int bottom = upper + rows(down, lower);
        // The top row is included and the bottom one is not; as the two halves add up to the image
        // height, y stays within it.
        for (int y = top; y < bottom; ++y) {
            reinterpret_cast<QRgb *>(m_plain.scanLine(y))[column] = plainInk;
            reinterpret_cast<QRgb *>(m_heard.scanLine(y))[column] = heardInk;
        }
    }
}

void WaveStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The scale of what is painted on: the screen's, or that of an image the strip is rendered into.
    const qreal ratio = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    const QRect inner = groove();
    const QSize size = deviceSize(ratio);
    // The size and scale are compared too, since the strip may be painted onto a device with
    // another ratio than the last one.
    if (m_plain.isNull() || m_ratio != ratio || m_plain.size() != size) {
        renderWave(ratio);
    }
    const Colours c = colours();
    // Fills the whole widget; the images then cover the groove, and what is left showing is the
    // frame, which doubles as the focus mark.
    painter.fillRect(rect(), hasFocus() ? palette().color(QPalette::Highlight)
                                        : Contrast::towards(palette().color(QPalette::Mid),
                                                            palette().color(QPalette::Window), 1.5));
    if (size.isEmpty()) {
        return;
    }
    const bool known = span() > 0;
    const int head = known ? columnOf(m_position, ratio) : 0;
    const qreal left = inner.left();
    const qreal top = inner.top();
    const qreal height = inner.height();
    // Source rectangles are in image pixels and targets in logical ones, so each image column
    // lands on one device column.
    painter.drawImage(QRectF(left, top, head / ratio, height), m_heard, QRectF(0, 0, head, size.height()));
    painter.drawImage(QRectF(xOfColumn(head, ratio), top, (size.width() - head) / ratio, height), m_plain,
                      QRectF(head, 0, size.width() - head, size.height()));
    if (!known) {
        return;
    }
    // During a drag the draft stands in for the marked region.
    const bool drafting = m_gesture == Gesture::RegionDragging;
    const qint64 from = drafting ? m_draftFrom : m_regionFrom;
    const qint64 to = drafting ? m_draftTo : m_regionTo;
    if (to > from) {
        const qreal x0 = xOfColumn(columnOf(from, ratio), ratio);
        const qreal x1 = xOfColumn(columnOf(to, ratio), ratio);
        QColor band = palette().color(QPalette::Highlight);
        band.setAlpha(bandAlpha);
        painter.fillRect(QRectF(x0, top, x1 - x0, height), band);
        painter.fillRect(QRectF(x0, top, 1, height), c.regionEdge);
        // For a region under a pixel wide, the right edge falls on the left one and not before it.
        painter.fillRect(QRectF(std::max(x0, x1 - 1), top, 1, height), c.regionEdge);
    }
    // One pixel wide at any scale, kept inside the groove at the end.
    const qreal headX = std::min(xOfColumn(head, ratio), qreal(inner.right()));
    painter.fillRect(QRectF(headX, top, 1, height), c.playHead);
}

void WaveStrip::resizeEvent(QResizeEvent *)
{
    m_plain = QImage();
}

void WaveStrip::changeEvent(QEvent *event)
{
    // The colours are baked into the images, and each of these events can change them.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::EnabledChange) {
        m_plain = QImage();
        update();
    }
    QWidget::changeEvent(event);
}

// Repaints only the stretch the play-head crossed, in either direction.
void WaveStrip::updateColumns(int from, int to)
{
    if (from > to) {
        std::swap(from, to);
    }
    // The play-head's own pixel, and a pixel of rounding either side.
    const qreal ratio = devicePixelRatioF();
    const int x0 = int(std::floor(xOfColumn(from, ratio))) - 1;
    const int x1 = int(std::ceil(xOfColumn(to, ratio))) + 2;
    update(QRect(x0, 0, x1 - x0, height()));
}

void WaveStrip::showPosition(qint64 positionMs)
{
    // There is no upper limit here; columnOf holds a later position at the end of the strip.
    positionMs = std::max<qint64>(0, positionMs);
    const int before = columnOf(m_position, devicePixelRatioF());
    const qint64 secondBefore = m_position / 1000;
    m_position = positionMs;
    const int after = columnOf(positionMs, devicePixelRatioF());
    // In a long file many position reports fall in the same column and need no repaint.
    if (before != after) {
        updateColumns(before, after);
    }
    // Assistive tools hear of a change only when the whole second differs, not at each report.
    if (secondBefore != positionMs / 1000 && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, seconds(positionMs));
        QAccessible::updateAccessibility(&event);
    }
}

void WaveStrip::showDraft(qint64 fromMs, qint64 toMs)
{
    // Sorted, so a region can be dragged leftwards from its anchor as well.
    m_draftFrom = std::min(fromMs, toMs);
    m_draftTo = std::max(fromMs, toMs);
    update();
}

void WaveStrip::clickAt(qint64 positionMs)
{
    // A click outside the marked region asks for it to be cleared before the seek goes out; a
    // click on its bounds or inside keeps it.
    if (m_regionTo > m_regionFrom && (positionMs < m_regionFrom || positionMs > m_regionTo)) {
        emit regionRequested(0, 0);
    }
    moveTo(positionMs);
}

void WaveStrip::scrubTo(qint64 positionMs)
{
    showPosition(positionMs);
    emit scrubbed(positionMs);
    // While the timer runs, only the newest position is kept, and the timeout sends it.
    if (m_throttle.isActive()) {
        m_pendingSeek = positionMs;
        return;
    }
    m_pendingSeek = positionMs;
    sendPendingSeek();
}

void WaveStrip::sendPendingSeek()
{
    // Here -1 stands for nothing pending. With nothing new to send the timer is not restarted, so
    // the next movement seeks without waiting.
    if (m_pendingSeek < 0 || m_pendingSeek == m_lastSeek) {
        m_pendingSeek = -1;
        return;
    }
    m_lastSeek = std::exchange(m_pendingSeek, -1);
    emit seekRequested(m_lastSeek);
    m_throttle.start();
}

void WaveStrip::mousePressEvent(QMouseEvent *event)
{
    // A second button pressed during a gesture must not replace it, and without a length no time
    // can be found for the point.
    if (m_gesture != Gesture::None || span() <= 0) {
        event->ignore();
        return;
    }
    const qint64 at = timeAt(event->position().x());
    m_swallowMenu = false;
    m_menuHeld = false;
    m_button = event->button();
    m_pressPoint = event->position().toPoint();
    if (event->button() == Qt::RightButton
        || (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ShiftModifier))) {
        // Not yet a region: it becomes one only after the pointer has moved the platform's drag
        // distance.
        m_gesture = Gesture::RegionPending;
        m_anchor = at;
    } else if (event->button() == Qt::LeftButton) {
        m_gesture = Gesture::Seeking;
        clickAt(at);
        // The click has just sought, so the first movement waits its turn like any later one.
        m_throttle.start();
    } else {
        m_button = Qt::NoButton;
        event->ignore();
    }
}

void WaveStrip::mouseMoveEvent(QMouseEvent *event)
{
    const qint64 at = timeAt(event->position().x());
    switch (m_gesture) {
    case Gesture::Seeking:
        scrubTo(at);
        break;
    case Gesture::RegionPending:
        if ((event->position().toPoint() - m_pressPoint).manhattanLength() < QApplication::startDragDistance()) {
            break;
        }
        m_gesture = Gesture::RegionDragging;
        [[fallthrough]];
    case Gesture::RegionDragging:
        // The draft starts from the time under the press, not from where the drag distance was
        // reached.
        showDraft(m_anchor, at);
        break;
    case Gesture::None:
        event->ignore();
        break;
    }
}

void WaveStrip::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the button that began the gesture can end it.
    if (m_gesture == Gesture::None || event->button() != m_button) {
        event->ignore();
        return;
    }
    const qint64 at = timeAt(event->position().x());
    // Cleared before any signal goes out, so a slot that calls setPosition in answer is no longer
    // ignored.
    const Gesture gesture = std::exchange(m_gesture, Gesture::None);
    const Qt::MouseButton button = std::exchange(m_button, Qt::NoButton);
    switch (gesture) {
    case Gesture::Seeking:
        // The release lands exactly where the hand let go.
        m_pendingSeek = at;
        sendPendingSeek();
        // Stopped after the send, because sendPendingSeek starts the timer again.
        m_throttle.stop();
        showPosition(at);
        emit scrubbed(at);
        break;
    case Gesture::RegionDragging:
        // A platform that asks for the menu at the release asks next: no menu after a drag.
        m_swallowMenu = button == Qt::RightButton && !m_menuHeld;
        m_menuHeld = false;
        // Takes the draft off the strip; the region shown is again the one setRegion gave.
        update();
        emit regionRequested(m_draftFrom, m_draftTo);
        break;
    case Gesture::RegionPending:
        // Shift and the left button without a drag act as a plain click.
        if (button != Qt::RightButton) {
            clickAt(at);
        } else if (std::exchange(m_menuHeld, false) && parentWidget()) {
            // A right click without a drag: the player's own menu, as anywhere else on it.
            QContextMenuEvent menu(QContextMenuEvent::Mouse, parentWidget()->mapFromGlobal(m_menuGlobal),
                                   m_menuGlobal, event->modifiers());
            QApplication::sendEvent(parentWidget(), &menu);
        }
        break;
    case Gesture::None:
        break;
    }
}

// Platforms ask for the menu at the press or at the release. A request at the press is held until
// the release shows whether a drag came of it; one that follows a drag is swallowed.
void WaveStrip::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Mouse && m_button == Qt::RightButton) {
        // Still held: a drag may follow.
        m_menuHeld = true;
        m_menuGlobal = event->globalPos();
        event->accept();
        return;
    }
    // The exchange clears the mark, so only one menu is swallowed.
    if (event->reason() == QContextMenuEvent::Mouse && std::exchange(m_swallowMenu, false)) {
        event->accept();
        return;
    }
    // Left unaccepted, the request goes on to the parent widget.
    event->ignore();
}

void WaveStrip::keyPressEvent(QKeyEvent *event)
{
    // Without a length the keys are left to the base class.
    if (span() <= 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        // Steps count from the position shown, and moveTo stops them at either end.
        moveTo(m_position - smallStep());
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        moveTo(m_position + smallStep());
        break;
    case Qt::Key_PageDown:
        moveTo(m_position - largeStep());
        break;
    case Qt::Key_PageUp:
        moveTo(m_position + largeStep());
        break;
    case Qt::Key_Home:
        moveTo(0);
        break;
    case Qt::Key_End:
        moveTo(span());
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void WaveStrip::focusInEvent(QFocusEvent *event)
{
    // The frame's colour depends on the focus.
    update();
    QWidget::focusInEvent(event);
}

void WaveStrip::focusOutEvent(QFocusEvent *event)
{
    // Brings back the plain frame.
    update();
    QWidget::focusOutEvent(event);
}
