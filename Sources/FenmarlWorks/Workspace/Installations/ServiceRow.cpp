/*
 * Implements the clickable row base and the service row built around it. A service row holds a
 * button that inspects the installation and, beside it, a cell with the start, stop and restart
 * controls. Its widgets are built once; showInstallation fills them from the stored installation,
 * and sync then applies the selection and whether changes are allowed. Clicks write a selection or
 * a review to the model and never act on the service directly.
 */
#include "FenmarlWorks/Workspace/Installations/ServiceRow.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/ElidedLabel.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/InstallationIcon.hpp"
#include "FenmarlWorks/Workspace/Installations/InstallationRules.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"
#include "FenmarlWorks/Workspace/Installations/SelectionIndicator.hpp"

namespace fenmarl {
namespace {

constexpr int statusWidth = 88;
constexpr int policyWidth = 78;
// Keeps the two lines of the service cell off the rules above and below.
constexpr int verticalInset = 6;

} // namespace

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent) {
    // A checkable button toggles itself on each click, so its users must set the checked state
    // from the selection again afterwards.
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void RowButton::focusInEvent(QFocusEvent* event) {
    // Remembers whether focus came by Tab or Backtab. Focus gained in other ways, such as by a
    // click, draws no ring.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void RowButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void RowButton::paintEvent(QPaintEvent*) {
    if (hasFocus() && keyboardFocus_) {
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // A pen 2 wide reaches 1 to each side of the line, so the inset keeps the ring inside the
        // widget: for a width of 100 the edges run at 1 and 99 and cover 0 to 100.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

ServiceRow::ServiceRow(WorkspaceModel& model, const Installation& installation, bool showsControls, QWidget* parent)
    : QWidget(parent), model_(model), installation_(installation), showsControls_(showsControls) {
    // The order matters: showInstallation() writes to the widgets that build() creates, and it
    // ends in a first sync().
    build();
    showInstallation();
    connect(&model_, &WorkspaceModel::operationChanged, this, &ServiceRow::sync);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &ServiceRow::sync);
    connect(&model_, &WorkspaceModel::stateIssueChanged, this, &ServiceRow::sync);
    connect(&model_, &WorkspaceModel::selectedChanged, this, &ServiceRow::sync);
}

// Creates the widgets and layouts once. Texts, tints and visibility that depend on the
// installation are left to showInstallation(), so a row can be given another installation without
// being rebuilt.
void ServiceRow::build() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    button_ = new RowButton(this);
    button_->setObjectName(QStringLiteral("InspectInstallation"));
    button_->setMinimumHeight(minimumRowHeight);
    auto* cells = new QHBoxLayout(button_);
    cells->setSpacing(8);

    auto* service = new QHBoxLayout;
    service->setSpacing(8);
    icon_ = new InstallationIcon(installation_.component, button_);
    service->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    title_ = new QLabel(button_);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(textStyleFont(*this, TextStyle::callout, QFont::DemiBold));
    version_ = secondaryLabel(QString(), textStyleFont(*this, TextStyle::caption), button_);
    version_->setObjectName(QStringLiteral("InstallationVersion"));
    first->addWidget(title_);
    first->addWidget(version_);
    first->addStretch(1);
    endpoint_ = new ElidedLabel(Qt::ElideMiddle, ElidedLabel::Sizing::natural, button_);
    endpoint_->setForegroundRole(QPalette::PlaceholderText);
    endpoint_->setFont(monospacedCaptionFont(*this));
    lines->addLayout(first);
    lines->addWidget(endpoint_);
    service->addLayout(lines, 1);
    auto* serviceCell = new QWidget(button_);
    // Covers the icon and labels inside the cell as well, so that a press on them reaches the
    // button beneath.
    serviceCell->setAttribute(Qt::WA_TransparentForMouseEvents);
    serviceCell->setLayout(service);
    service->setContentsMargins(0, 0, 0, 0);
    serviceCell->setMinimumWidth(104);
    // The width hint is ignored, so a long endpoint cannot push the row wider. The cell takes the
    // space left over by the fixed columns, and the minimum above keeps it from vanishing.
    serviceCell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    cells->addWidget(serviceCell, 1);

    pill_ = new StatusPill(QString(), Tint::secondary(), StatusPill::defaultSymbol, button_);
    auto* status = new QWidget(button_);
    status->setAttribute(Qt::WA_TransparentForMouseEvents);
    status->setFixedWidth(statusWidth);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->addWidget(pill_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    cells->addWidget(status);

    policy_ = secondaryLabel(QString(), textStyleFont(*this, TextStyle::caption), button_);
    policy_->setObjectName(QStringLiteral("StartupPolicy"));
    policy_->setFixedWidth(policyWidth);
    cells->addWidget(policy_);
    for (QLabel* label : {title_, version_, policy_}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    endpoint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(button_, 1);

    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("ServiceControls"));
    controls_->setFixedWidth(controlsWidth);
    auto* controls = new QHBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(5);
    controls->addStretch(1);
    startStop_ = new QPushButton(controls_);
    CardActionStyle::install(*startStop_);
    restart_ = new QPushButton(controls_);
    restart_->setObjectName(QStringLiteral("RestartService"));
    CardActionStyle::install(*restart_);
    setSymbolIcon(*restart_, "arrow.clockwise", 14);
    // As wide as the card margins around the icon, so the icon sits centred.
    restart_->setFixedWidth(2 * CardActionStyle::horizontalMargin + 14);
    controls->addWidget(startStop_);
    controls->addWidget(restart_);
    row->addWidget(controls_);
    // This spacer must stay the last item of the row: showInstallation() finds it by that position
    // and resizes it. An item added after it would make spacerItem() return null there.
    row->addSpacing(inset);

    connect(button_, &QAbstractButton::clicked, this, &ServiceRow::inspect);
    // One button serves for both start and stop; review() picks the action from the service state
    // at the time of the click.
    connect(startStop_, &QPushButton::clicked, this, [this] { review(false); });
    connect(restart_, &QPushButton::clicked, this, [this] { review(true); });
    hoverFeedback(*this, 0.0);
}

void ServiceRow::setInstallation(const Installation& installation, bool showsControls) {
    // Both values are compared, since the same installation may be shown with or without its
    // controls.
    if (installation == installation_ && showsControls == showsControls_) {
        return;
    }
    installation_ = installation;
    showsControls_ = showsControls;
    showInstallation();
}

void ServiceRow::showInstallation() {
    const QString formula = QString::fromStdString(installation_.formula);
    icon_->setComponent(installation_.component);
    title_->setText(serviceTitle(installation_));
    version_->setText(QString::fromStdString(installation_.version));
    endpoint_->setFullText(installation_.endpoint ? QString::fromStdString(*installation_.endpoint)
                                                  : QStringLiteral("No listener reported"));
    const ServiceState state = rowState(installation_);
    pill_->setText(stateText(state));
    pill_->setTint(stateTint(state));
    policy_->setText(policyText(installation_));
    button_->setToolTip(QStringLiteral("Inspect ") + formula);
    button_->setAccessibleName(serviceTitle(installation_) + QLatin1Char(' ') + version_->text());

    const bool running = active(state);
    startStop_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    // The object name changes with the label, so a lookup by name has to expect either one,
    // depending on the state.
    startStop_->setObjectName(running ? QStringLiteral("StopService") : QStringLiteral("StartService"));
    restart_->setToolTip(QStringLiteral("Restart ") + formula);
    restart_->setAccessibleName(QStringLiteral("Restart ") + formula);
    const bool owned = controllable(installation_);
    // Only the buttons are hidden for a service that cannot be controlled. The cell around them
    // keeps its fixed width, so the columns of such a row still line up with those of its
    // neighbours.
    startStop_->setVisible(owned);
    restart_->setVisible(owned);
    controls_->setVisible(showsControls_);
    if (QLayout* row = layout(); row != nullptr) {
        // The trailing inset of the label is 4 beside the controls cell and 12 without it; the
        // controls cell is followed by its own 12.
        button_->layout()->setContentsMargins(inset, verticalInset, showsControls_ ? 4 : inset, verticalInset);
        // Without the controls cell the trailing space and the spacing drop to 0, so the button
        // reaches the end of the row.
        row->itemAt(row->count() - 1)->spacerItem()->changeSize(showsControls_ ? inset : 0, 0);
        row->setSpacing(showsControls_ ? 4 : 0);
        // Resizing a spacer does not tell the layout; without this call it could go on using its
        // cached sizes.
        row->invalidate();
    }
    // The id and the service state may both be new, so the check mark and the enabled buttons are
    // worked out again.
    sync();
}

void ServiceRow::sync() {
    const bool mayChange = modelMayChange(model_);
    startStop_->setEnabled(mayChange);
    // Restart also needs an active service, while the other button has an action in either state.
    restart_->setEnabled(mayChange && active(rowState(installation_)));
    const bool selected = model_.selected() == installation_.id();
    button_->setChecked(selected);
    // The selection marker is read in paintEvent, so a changed selection shows only after a
    // repaint.
    update();
}

void ServiceRow::inspect() {
    // The selection is set before the inspector is opened, so that it opens with this installation
    // already selected.
    model_.setSelected(installation_.id());
    model_.setInspector(true);
    // The button toggled itself on the click; the selection decides.
    sync();
}

// Stores the requested change as a review. The permission is checked again here because the
// enabled state is only as recent as the last sync(). Without restart, an active service yields a
// stop and any other state a start.
void ServiceRow::review(bool restart) {
    if (!modelMayChange(model_)) {
        return;
    }
    const ServiceAction action =
        restart ? ServiceAction::restart : (active(rowState(installation_)) ? ServiceAction::stop : ServiceAction::start);
    model_.setReview(Review{Review::ServiceChange{action, installation_}});
}

// Covers the whole row, the controls cell included. Child widgets paint after their parent, so the
// button's focus ring and labels lie over the marker.
void ServiceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSelectionIndicator(painter, *this, rect(), model_.selected() == installation_.id());
}

} // namespace fenmarl
