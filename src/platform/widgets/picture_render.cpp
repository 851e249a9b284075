/*
 * Turns SVG resources into pixmaps that suit the background they stand on. Each drawing goes
 * through render(), which adapts the SVG text to the background, asks PictureCache for stored
 * pixels and draws only when there are none. Button icons come through an icon engine that also
 * keeps its finished pixmaps in QPixmapCache, while a label gets a helper object that draws again
 * on palette, show and screen events. Sizes reach render() in device pixels; the callers set the
 * pixel ratio on the result afterwards.
 */
#include "platform/widgets/picture_render.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include "platform/widgets/contrast.h"
#include "platform/widgets/picture_cache.h"

namespace {
// The words of a picture are small: they are lightened until they read clearly.
constexpr double WordContrast = 7.0;

// An unreadable resource gives empty bytes, which render() turns into a transparent pixmap that is
// not stored.
QByteArray svgFor(const QString &resource, const QColor &ground)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString svg = QString::fromUtf8(file.readAll());
    if (Contrast::isDark(ground)) {
        // Finds a hex fill in double quotes within the text tag itself; group 2 is the colour
        // alone, so the rest of the tag is copied as it stands.
        static const QRegularExpression textFill(QStringLiteral("(<text\\b[^>]*?\\bfill=\")(#[0-9A-Fa-f]{3,6})(\")"));
        QString out;
        qsizetype last = 0;
        for (auto it = textFill.globalMatch(svg); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QColor ink(m.captured(2));
            // Copies everything since the previous colour unchanged; last then moves past this
            // one.
            out += QStringView(svg).mid(last, m.capturedStart(2) - last);
            out += Contrast::ratio(ink, ground) < WordContrast ? Contrast::towards(ink, ground, WordContrast).name()
                                                               : m.captured(2);
            last = m.capturedEnd(2);
        }
        out += QStringView(svg).mid(last);
        svg = out;
    }
    return svg.toUtf8();
}

// Drawn once for a size and background: later starts read it from the cache.
QPixmap render(const QString &resource, const QSize &pixels, const QColor &ground)
{
    const QByteArray svg = svgFor(resource, ground);
    QImage kept = PictureCache::find(svg, pixels);
    if (!kept.isNull()) {
        return QPixmap::fromImage(std::move(kept));
    }
    // Drawn on a pixmap, as the screen's fonts draw its words, not an image's.
    QPixmap pixmap(pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    // An SVG that did not parse leaves the pixmap empty, and storing that would bring the blank
    // back at later starts.
    if (renderer.isValid()) {
        PictureCache::store(svg, pixmap.toImage());
    }
    return pixmap;
}

class ButtonIconEngine : public QIconEngine
{
public:
    explicit ButtonIconEngine(QString resource)
        : m_resource(std::move(resource))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Asks for device pixels: a 24 by 24 rect at ratio 1.5 is drawn as 36 by 36 and shown at
        // 24 by 24.
        QPixmap pm = pixmap(rect.size() * ratio, mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pm);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const QColor ground = QApplication::palette().color(QPalette::Button);
        // The background is part of the key, so a new button colour misses the old entries and
        // draws afresh. The icon state is left out because it does not change the drawing.
        const QString key = QStringLiteral("quivane:%1:%2x%3:%4:%5")
                                .arg(m_resource).arg(size.width()).arg(size.height()).arg(int(mode)).arg(ground.rgba());
        QPixmap pm;
        if (QPixmapCache::find(key, &pm)) {
            return pm;
        }
        pm = render(m_resource, size, ground);
        // The disabled look is made by the style from the normal drawing and is kept under its own
        // key.
        if (mode == QIcon::Disabled) {
            QStyleOption option;
            option.palette = QApplication::palette();
            pm = QApplication::style()->generatedIconPixmap(QIcon::Disabled, pm, &option);
        }
        QPixmapCache::insert(key, pm);
        return pm;
    }

    QIconEngine *clone() const override
    {
        return new ButtonIconEngine(m_resource);
    }

    QString key() const override
    {
        return QStringLiteral("QuivaneButtonIcon");
    }

private:
    QString m_resource;
};

// Draws the label's picture again when its background or its screen changes.
class PictureKeeper : public QObject
{
public:
    // The label is the parent, so the keeper is deleted with it and m_label needs no check.
    PictureKeeper(QLabel *label, QString resource, const QSize &size)
        : QObject(label)
        , m_label(label)
        , m_resource(std::move(resource))
        , m_size(size)
    {
        draw();
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && (event->type() == QEvent::PaletteChange || event->type() == QEvent::Show
                                   || event->type() == QEvent::ScreenChangeInternal)) {
            draw();
        }
        // The event is only observed; the label must still handle it itself.
        return false;
    }

private:
    void draw()
    {
        const QColor ground = m_label->palette().color(m_label->backgroundRole());
        const qreal ratio = m_label->devicePixelRatioF();
        // Show events come often, so an unchanged background and ratio cost nothing. The ratio
        // starts at 0, which lets the first draw through.
        if (ground == m_ground && ratio == m_ratio) {
            return;
        }
        m_ground = ground;
        m_ratio = ratio;
        m_label->setPixmap(PictureRender::pixmap(m_resource, m_size, ratio, ground));
    }

    QLabel *m_label;
    QString m_resource;
    QSize m_size;
    QColor m_ground;
    qreal m_ratio = 0;
};
}

namespace PictureRender {
QPixmap pixmap(const QString &resource, const QSize &size, qreal ratio, const QColor &ground)
{
    QPixmap pm = render(resource, (QSizeF(size) * ratio).toSize(), ground);
    pm.setDevicePixelRatio(ratio);
    return pm;
}

QIcon buttonIcon(const QString &resource)
{
    // QIcon takes ownership of the engine.
    return QIcon(new ButtonIconEngine(resource));
}

void keepDrawn(QLabel *label, const QString &resource, const QSize &size)
{
    // Owned by the label. Call this once for a label: a second call adds another keeper and does
    // not replace the first.
    new PictureKeeper(label, resource, size);
}
}
