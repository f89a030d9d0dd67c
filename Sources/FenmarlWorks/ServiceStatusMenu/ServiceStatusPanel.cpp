/*
 * Wraps the status menu in a bordered popup window and places it near an anchor point. Showing the
 * window also shows the menu inside, which starts its refresh; closing it hides the menu and so
 * stops that refresh.
 */
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusPanel.hpp"

#include <algorithm>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {

ServiceStatusPanel::ServiceStatusPanel(WorkspaceModel& model, std::function<bool(const QString&)> openWindow,
                                       QWidget* parent)
    : QWidget(parent, Qt::Popup) {
    setObjectName(QStringLiteral("ServiceStatusPanel"));
    setWindowTitle(QStringLiteral("Kestrow Service Status"));
    setAttribute(Qt::WA_TranslucentBackground, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1); // inside the border
    // Ties the window to its content's size, so it follows rows and the issue line as they come
    // and go.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    menu_ = new ServiceStatusMenu(model, ServiceStatusMenu::Actions{.openWindow = std::move(openWindow),
                                                                     .dismiss = [this] { close(); }});
    layout->addWidget(menu_);
}

void ServiceStatusPanel::popUp(QPoint anchor) {
    // The placement below needs the final width and height.
    adjustSize();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    QPoint place = anchor;
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        // QRect::bottom() is the last row inside, hence the + 1. With a bottom of 1079, an anchor
        // at 1060 and a height of 300, 1360 exceeds 1080 and the panel moves up to 760.
        if (place.y() + height() > area.bottom() + 1) {
            place.setY(anchor.y() - height());
        }
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; a panel wider than the screen starts at its left edge.
        place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
        place.setY(std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
    }
    move(place);
    show();
    raise();
    activateWindow();
}

void ServiceStatusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(AppColors::rule().resolve(*this));
    // A one-pixel outline is drawn one pixel past the rectangle's right and bottom, so both are
    // pulled in.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace fenmarl
