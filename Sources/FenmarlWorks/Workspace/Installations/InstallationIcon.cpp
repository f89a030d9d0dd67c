/*
 * Paints a rounded tile and centres a child icon on it, replacing the child when the component
 * changes.
 */
#include "FenmarlWorks/Workspace/Installations/InstallationIcon.hpp"

#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/ComponentIcon.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

InstallationIcon::InstallationIcon(Component component, QWidget* parent) : QWidget(parent), component_(component) {
    setFixedSize(side, side);
    // Mouse events go to the widget underneath, so the tile does not block its row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setComponent(component);
}

void InstallationIcon::setComponent(Component component) {
    // The null check lets the constructor's call through, where `component_` already equals the
    // argument but no icon exists yet.
    if (icon_ != nullptr && component == component_) {
        return;
    }
    component_ = component;
    delete icon_;
    icon_ = new ComponentIcon(component, iconSize, this);
    // (28 - 16) / 2 gives a margin of 6 on each side.
    const int offset = (side - iconSize) / 2;
    icon_->setGeometry(offset, offset, iconSize, iconSize);
    // A child created after its parent became visible stays hidden until it is shown.
    icon_->show();
}

void InstallationIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, withOpacity(primaryStyle(*this), 0.055));
}

} // namespace fenmarl
