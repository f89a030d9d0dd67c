/*
 * Paints a checkbox by hand while QCheckBox keeps the state, the keyboard handling and the
 * signals. The same horizontal offsets serve the size hint and the painting, so a change to the
 * box, gap or icon size has to go through textLeft() to keep the title from being cut or
 * overlapped.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/SetupCheckbox.hpp"

#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/ComponentIcon.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

// The system blue of the desktop the sheet was drawn for.
const QColor systemBlue(0x00, 0x7a, 0xff);

constexpr int markSize = 16;

} // namespace

SetupCheckbox::SetupCheckbox(const QString& title, std::optional<Component> component, QWidget* parent)
    : QCheckBox(title, parent) {
    if (component) {
        icon_ = new ComponentIcon(*component, markSize, this);
        // The icon is a child widget lying over the checkbox; without this it would take the mouse
        // events meant for the tick.
        icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setAccessibleName(title);
}

int SetupCheckbox::textLeft() const {
    // Without an icon the title starts at 16 + 7 = 23; with one it starts at 23 + 16 + 5 = 44.
    return boxSize + gap + (icon_ ? markSize + 5 : 0);
}

QSize SetupCheckbox::sizeHint() const {
    return {textLeft() + fontMetrics().horizontalAdvance(text()), std::max(boxSize, fontMetrics().height()) + 4};
}

QSize SetupCheckbox::minimumSizeHint() const {
    return {boxSize, sizeHint().height()};
}

bool SetupCheckbox::hitButton(const QPoint& position) const {
    // The style's own hit area belongs to the indicator and label it would draw, not to what
    // paintEvent draws here.
    return rect().contains(position);
}

void SetupCheckbox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const bool on = isChecked();
    // Inset by half the 1.5 pen width, so the border stays within the 16-point square instead of
    // being clipped at the left edge.
    const QRectF box(0.75, (height() - boxSize) / 2.0 + 0.75, boxSize - 1.5, boxSize - 1.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    QColor fill = systemBlue;
    // Only a ticked, enabled box keeps the opaque fill; a disabled one gets alpha 0 even when
    // ticked, leaving the border and mark.
    if (!(on && enabled)) {
        fill.setAlphaF(enabled ? 0.1 : 0.0);
    }
    painter.fillPath(shape, fill);
    const QColor border = enabled ? systemBlue : withOpacity(Tint::secondary().resolve(*this), 0.45);
    painter.setPen(QPen(border, 1.5));
    painter.drawPath(shape);
    if (on) {
        // The icon font's check mark at 12 matches the weight of a bold 9-point one.
        paintSymbol(painter, box, "checkmark", 12, enabled ? QColor(Qt::white) : Tint::secondary().resolve(*this));
    }
    if (icon_) {
        icon_->move(boxSize + gap, (height() - markSize) / 2);
    }
    painter.setFont(font());
    painter.setPen(enabled ? palette().color(QPalette::WindowText)
                           : palette().color(QPalette::Disabled, QPalette::WindowText));
    const QRect textRect(textLeft(), 0, width() - textLeft(), height());
    // The title is elided to the room left, because the checkbox may be given a fixed width
    // narrower than its size hint.
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace fenmarl
