/*
 * Reports a Label to assistive tools as static text, or as a graphic while it holds a picture.
 * install() registers a factory with Qt, which then makes a LabelAccessible for a Label. Text,
 * picture and geometry are read from the widget at each query, so nothing here can go stale.
 * Character positions come from a new layout built by layoutOf(), relative to the contents
 * rectangle; characterRect() and offsetAtPoint() convert them to and from screen coordinates.
 */
#include "platform/widgets/label_accessible.h"

#include <QTextLayout>
#include <QTextOption>
#include <memory>

#include "platform/widgets/controls.h"

namespace {
QAccessibleInterface *labelFactory(const QString &key, QObject *object)
{
    // Qt tries the object's own class name first and then those of its base classes, so subclasses
    // of Label match here too. A null result leaves the object to the other factories.
    if (key == QLatin1String("Label")) {
        if (auto *label = qobject_cast<Label *>(object)) {
            return new LabelAccessible(label);
        }
    }
    return nullptr;
}

// The caption laid out as the label draws it: top-left, wrapped if the label wraps.
std::unique_ptr<QTextLayout> layoutOf(const QLabel &label)
{
    auto layout = std::make_unique<QTextLayout>(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
    layout->setTextOption(option);
    const qreal width = label.contentsRect().width();
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}
}

LabelAccessible::LabelAccessible(Label *label)
    : QAccessibleWidget(label, QAccessible::StaticText)
{
}

QAccessible::Role LabelAccessible::role() const
{
    // The picture may come after the interface was made.
    return isPicture() ? QAccessible::Graphic : QAccessible::StaticText;
}

void LabelAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(labelFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QString LabelAccessible::caption() const
{
    return static_cast<const QLabel *>(widget())->text();
}

bool LabelAccessible::isPicture() const
{
    return !static_cast<const QLabel *>(widget())->pixmap().isNull();
}

void *LabelAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast matters: the text interface is a second base class, at another address than this,
    // and the void pointer returned carries no type to correct that.
    if (type == QAccessible::TextInterface && !isPicture()) {
        return static_cast<QAccessibleTextInterface *>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QString LabelAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Name) {
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? caption() : name;
    }
    return QAccessibleWidget::text(type);
}

QString LabelAccessible::text(int startOffset, int endOffset) const
{
    const QString all = caption();
    startOffset = qBound(0, startOffset, int(all.size()));
    // A negative end means the end of the caption, and an end before the start gives an empty
    // string. For "Ready", (1, 3) gives "ea", (3, -1) gives "dy" and (4, 2) gives "".
    endOffset = endOffset < 0 ? int(all.size()) : qBound(startOffset, endOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int LabelAccessible::characterCount() const
{
    return int(caption().size());
}

QRect LabelAccessible::characterRect(int offset) const
{
    const auto *label = static_cast<const QLabel *>(widget());
    const auto layout = layoutOf(*label);
    const QTextLine line = layout->lineForTextPosition(offset);
    if (!line.isValid()) {
        return QRect();
    }
    const qreal x = line.cursorToX(offset);
    const qreal next = line.cursorToX(offset + 1);
    // At least one pixel wide, as at the end of the caption both x values are the same.
    const QRectF local(x, line.y(), qMax<qreal>(1.0, next - x), line.height());
    const QPoint origin = label->mapToGlobal(label->contentsRect().topLeft());
    return local.toAlignedRect().translated(origin);
}

int LabelAccessible::offsetAtPoint(const QPoint &point) const
{
    const auto *label = static_cast<const QLabel *>(widget());
    const QPoint local = label->mapFromGlobal(point) - label->contentsRect().topLeft();
    const auto layout = layoutOf(*label);
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        // The lower edge belongs to the next line, so a point matches one line at most. Left or
        // right of the text, xToCursor() still gives the nearest end of that line; only a point
        // above or below all lines gives -1.
        if (local.y() >= line.y() && local.y() < line.y() + line.height()) {
            return line.xToCursor(local.x());
        }
    }
    return -1;
}

// A label's text cannot be selected nor has it a cursor.
void LabelAccessible::selection(int, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

int LabelAccessible::selectionCount() const
{
    return 0;
}

void LabelAccessible::addSelection(int, int) {}

void LabelAccessible::removeSelection(int) {}

void LabelAccessible::setSelection(int, int, int) {}

int LabelAccessible::cursorPosition() const
{
    return 0;
}

void LabelAccessible::setCursorPosition(int) {}

void LabelAccessible::scrollToSubstring(int, int) {}

QString LabelAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = offset;
    *endOffset = offset;
    return QString();
}
