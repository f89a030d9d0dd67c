/*
 * Keeps a layer over its parent in step with the model's launch discovery flag. The constructor
 * applies the state without animation, and later flag changes go through the same sync with a
 * fade. Mouse handling switches at once, while hiding waits for the end of the fade. An event
 * filter on the parent keeps the layer at its full size.
 */
#include "FenmarlWorks/Workspace/Frame/LaunchOverlayLayer.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"

namespace fenmarl {

LaunchOverlayLayer::LaunchOverlayLayer(WorkspaceModel& model, QWidget* overlay, QWidget* parent)
    : QWidget(parent), model_(model), overlay_(overlay) {
    setObjectName(QStringLiteral("LaunchOverlayLayer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (overlay_) {
        layout->addWidget(overlay_, 0, Qt::AlignCenter);
    }
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1);
    setGraphicsEffect(opacity_);
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    fade_->setDuration(fadeMilliseconds);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    // This also fires after a fade-in, so the flag is checked again before hiding.
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        if (!model_.isDiscoveringAtLaunch()) {
            hide();
        }
    });
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    connect(&model_, &WorkspaceModel::isDiscoveringAtLaunchChanged, this, [this] { sync(true); });
    sync(false);
}

void LaunchOverlayLayer::sync(bool animated) {
    const bool launching = model_.isDiscoveringAtLaunch();
    setAttribute(Qt::WA_TransparentForMouseEvents, !launching);
    // Stopping early does not emit finished, so an interrupted fade-out cannot hide the layer.
    fade_->stop();
    const bool reduceMotion = viewEnvironment(*this).reduceMotion;
    if (launching) {
        show();
        raise();
        if (animated && !reduceMotion) {
            // Starting from the current opacity avoids a jump: a fade-out interrupted at 0.4 turns
            // back from 0.4 to 1.
            fade_->setStartValue(opacity_->opacity());
            fade_->setEndValue(1.0);
            fade_->start();
        } else {
            opacity_->setOpacity(1);
        }
        return;
    }
    if (animated && !reduceMotion && isVisible()) {
        fade_->setStartValue(opacity_->opacity());
        fade_->setEndValue(0.0);
        fade_->start();
    } else {
        opacity_->setOpacity(0);
        // The explicit hide also keeps the layer from appearing with its parent when no discovery
        // runs at construction.
        hide();
    }
}

bool LaunchOverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace fenmarl
