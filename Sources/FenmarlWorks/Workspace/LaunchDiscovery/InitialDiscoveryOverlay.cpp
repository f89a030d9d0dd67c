/*
 * Covers a parent widget with a translucent backdrop and a centred card while the model reports a
 * launch discovery. The constructor builds the card and takes the model's present state directly;
 * from then on two model signals drive it, one refilling the checklist and the locations, the
 * other showing the overlay or fading it out. One animation writes the opacity effect in both
 * directions, and its end handler asks the model again before it hides anything. An event filter
 * on the parent keeps the overlay at the parent's size.
 */
#include "FenmarlWorks/Workspace/LaunchDiscovery/InitialDiscoveryOverlay.hpp"

#include <QDir>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "FenmarlWorks/EnvironmentSetupSheet/ProgressSpinner.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/RuleDivider.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryChecklistRow.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryLocations.hpp"

namespace fenmarl {
namespace {

// The checklist's card: the inspector colour in a rounded rectangle of 9 with a rule border.
class ChecklistBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A pen of width 1 is centred on the path, so the half-point inset keeps the border inside
        // the widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to
        // 100.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        painter.fillPath(shape, AppColors::inspector().resolve(*this));
        painter.setPen(QPen(AppColors::rule().resolve(*this), 1));
        painter.drawPath(shape);
    }
};

QWidget* header(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* stack = new QVBoxLayout(header);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(7);
    auto* spinner = new ProgressSpinner(ProgressSpinner::Size::large, header);
    spinner->setAccessibleName("Discovery in progress");
    stack->addWidget(spinner, 0, Qt::AlignHCenter);
    stack->addSpacing(3);
    auto* title = new HeadingLabel("Discovering your workspace", header);
    title->setFont(textStyleFont(*parent, TextStyle::title2, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title);
    auto* detail = new QLabel("Checking installed tools, services, and registered sites.", header);
    detail->setFont(textStyleFont(*parent, TextStyle::callout));
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    detail->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(detail);
    return header;
}

} // namespace

InitialDiscoveryOverlay::InitialDiscoveryOverlay(WorkspaceModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName("InitialDiscoveryOverlay");
    // Mouse events that the card's children ignore climb to the overlay and stop here instead of
    // going on to the parent.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(22, 22, 22, 22);
    stack->setSpacing(16);
    stack->addWidget(header(content));

    auto* checklist = new ChecklistBackground(content);
    checklist->setObjectName("DiscoveryChecklist");
    auto* rows = new QVBoxLayout(checklist);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QString home = QDir::homePath();
    for (const DiscoveryCheck check : allDiscoveryChecks()) {
        // A divider goes in front of each row but the first, so none ends up above the first row
        // or below the last.
        if (!rows_.empty()) {
            rows->addWidget(new RuleDivider(0, checklist));
        }
        auto* row = new DiscoveryChecklistRow(check, home, checklist);
        rows_.push_back(row);
        rows->addWidget(row);
    }
    stack->addWidget(checklist);

    locations_ = new DiscoveryLocations(home, content);
    stack->addWidget(locations_);

    card_ = panel(content);
    card_->setObjectName("DiscoveryCard");
    card_->setFixedWidth(cardWidth);
    // The alignment keeps the card at its own height in the middle; without it the layout would
    // stretch the card over the overlay's height.
    outer->addWidget(card_, 0, Qt::AlignCenter);

    // Only on during a fade: an idle effect would render the whole window content through it.
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1);
    opacity_->setEnabled(false);
    setGraphicsEffect(opacity_);
    fade_.setTargetObject(opacity_);
    fade_.setPropertyName("opacity");
    fade_.setDuration(fadeMilliseconds);
    fade_.setEasingCurve(QEasingCurve::OutCubic);
    // Runs when a fade reaches its end, not when stop() cuts one short. A finished fade-in leaves
    // the overlay shown. After a fade-out the effect is switched off and the overlay hidden in the
    // same call, so it isn't painted again at full strength.
    connect(&fade_, &QPropertyAnimation::finished, this, [this] {
        opacity_->setEnabled(false);
        if (!model_.isDiscoveringAtLaunch()) {
            hide();
        }
    });

    if (parent) {
        // The parent's resizes arrive in eventFilter; its present size has to be taken here, as no
        // resize need follow.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    connect(&model_, &WorkspaceModel::discoveryActivityChanged, this, &InitialDiscoveryOverlay::syncActivity);
    connect(&model_, &WorkspaceModel::isDiscoveringAtLaunchChanged, this, &InitialDiscoveryOverlay::syncPresence);
    // The signals report later changes only, so the present state is read once here. Visibility is
    // set without syncPresence, so a discovery already running shows at once, with no fade.
    syncActivity();
    setVisible(model_.isDiscoveringAtLaunch());
    setAttribute(Qt::WA_TransparentForMouseEvents, !model_.isDiscoveringAtLaunch());
}

// Hiding under Reduce Motion leaves the effect's own value untouched, possibly at 1, so a hidden
// overlay has to be answered separately.
qreal InitialDiscoveryOverlay::opacity() const {
    return isHidden() ? 0 : opacity_->opacity();
}

// Gives each row the items of its own check, in the model's order, and an empty list where nothing
// was reported. The locations group gets the whole list.
void InitialDiscoveryOverlay::syncActivity() {
    const DiscoveryActivityList& activity = model_.discoveryActivity();
    for (DiscoveryChecklistRow* row : rows_) {
        std::vector<DiscoveryActivity> locations;
        for (const DiscoveryActivity& item : activity) {
            if (item.check() == row->check()) {
                locations.push_back(item);
            }
        }
        row->sync(locations);
    }
    locations_->sync(activity);
}

void InitialDiscoveryOverlay::syncPresence() {
    const bool discovering = model_.isDiscoveringAtLaunch();
    // Clicks reach the window as soon as the discovery ends, while the overlay still fades.
    setAttribute(Qt::WA_TransparentForMouseEvents, !discovering);
    // A fade still running would go on overwriting the opacity set below.
    fade_.stop();
    const bool still = viewEnvironment(*this).reduceMotion;
    if (discovering) {
        show();
        raise();
        if (still) {
            opacity_->setOpacity(1);
            opacity_->setEnabled(false);
        } else {
            opacity_->setEnabled(true);
            // Starting from the present value avoids a jump: a discovery that begins again when
            // the fade-out has reached 0.4 goes from 0.4 back to 1, over the full duration.
            fade_.setStartValue(opacity_->opacity());
            fade_.setEndValue(1.0);
            fade_.start();
        }
        return;
    }
    if (still || isHidden()) {
        hide();
        return;
    }
    opacity_->setEnabled(true);
    fade_.setStartValue(opacity_->opacity());
    fade_.setEndValue(0.0);
    fade_.start();
}

void InitialDiscoveryOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(AppColors::canvas().resolve(*this), backdropOpacity));
    // The card's shadow, black at 0.14 spread over 18 points and 8 points down, drawn as rings
    // that fade outwards.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF card = QRectF(card_->geometry()).translated(0, shadowOffset);
    // The filled rings overlap, largest first, so the shade deepens towards the card. Each reaches
    // half its number beyond the card: ring 10 goes out 5 points with alpha 1 of 255, ring 2 goes
    // out 1 point with alpha 5. The corner radius grows by the same half, which keeps the rings'
    // corners parallel to the card's.
    for (int ring = shadowRadius; ring >= 1; ring -= 2) {
        const qreal weight = 1.0 - qreal(ring) / (shadowRadius + 1);
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(255 * shadowOpacity * weight * weight * 0.18)));
        const QRectF ringRect = card.adjusted(-ring / 2.0, -ring / 2.0, ring / 2.0, ring / 2.0);
        painter.drawRoundedRect(ringRect, Panel::cornerRadius + ring / 2.0, Panel::cornerRadius + ring / 2.0);
    }
}

// Geometry is relative to the parent, so its moves need no answer, only its resizes. The event is
// passed on, and the parent still handles it itself.
bool InitialDiscoveryOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

// The backdrop takes every click, so nothing behind the overlay can be reached.
void InitialDiscoveryOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void InitialDiscoveryOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void InitialDiscoveryOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
// QWidget's own handler ignores wheel events; accepting them here marks them as handled by the
// overlay.
void InitialDiscoveryOverlay::wheelEvent(QWheelEvent* event) {
    event->accept();
}

} // namespace fenmarl
