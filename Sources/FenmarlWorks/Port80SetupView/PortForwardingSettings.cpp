/*
 * Shows one forwarding helper as a panel that hides itself while the helper is not registered.
 * readState and disable run facade calls through tasks_, their callbacks store the result in
 * state_ and error_, and sync turns those fields into visibility and enablement. A hidden panel
 * gets no show event, so watchParent filters the parent's events and its Show starts the read that
 * can reveal the panel. build must run before sync, which dereferences the widgets it creates.
 */
#include "FenmarlWorks/Port80SetupView/PortForwardingSettings.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSheetTexts.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Port80SetupView/Port80Texts.hpp"
#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "Platform/PlatformWords.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

namespace fenmarl {
namespace {

using Kind = BundledDaemonState::Kind;

constexpr int padding = 12;

// Awaiting approval counts as registered, so the panel stays up to offer both System Settings and
// disabling.
bool registered(const BundledDaemonState& state) {
    return state.kind == Kind::ready || state.kind == Kind::approvalRequired;
}

QPushButton* cardButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    CardActionStyle::install(*button);
    return button;
}

} // namespace

ForwardingSeams ForwardingSeams::live() {
    return {.confirm = {}};
}

// confirmation_ is built from seams_ because the seams argument is already moved from, which
// relies on seams_ being declared first. The state starts as checking, which is not registered, so
// the closing sync hides the panel until a read finds the helper registered.
PortForwardingSettings::PortForwardingSettings(WorkspaceModel& model, BundledDaemon helper, int port, int target,
                                               ForwardingSeams seams, QWidget* parent)
    : QWidget(parent), model_(model), facade_(model.stack()), helper_(helper), port_(port), target_(target),
      seams_(std::move(seams)), state_(BundledDaemonState::of(Kind::checking)), confirmation_(seams_.confirm),
      tasks_(std::make_unique<BackgroundTasks>(this)) {
    setObjectName(QStringLiteral("Forwarding%1").arg(port_));
    build();
    // Coming back after approving the helper in System Settings need not raise a Show on the
    // parent, so activation starts a read too. A hidden panel waits for its parent instead.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && showsPanel()) {
            readState();
        }
    });
    connect(&model_, &WorkspaceModel::stateIssueChanged, this, &PortForwardingSettings::sync);
    watchParent();
    sync();
}

// watched_ is still valid when the parent is what deletes this panel, as a QWidget deletes its
// children from its own destructor. The task callbacks capture this, so tasks end before the
// fields they write.
PortForwardingSettings::~PortForwardingSettings() {
    if (watched_ != nullptr) {
        watched_->removeEventFilter(this);
    }
    tasks_.reset();
}

// Port 443 picks the https helper and any other number the http one. The panel is returned without
// a parent; putting it in a page raises ParentChange, which starts the watching.
QWidget* PortForwardingSettings::make(WorkspaceModel& model, int port, int target) {
    return new PortForwardingSettings(model, port == 443 ? BundledDaemon::https : BundledDaemon::http, port, target);
}

void PortForwardingSettings::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* title = new HeadingLabel(QString::fromStdString(forwardingTitle(port_)));
    title->setObjectName(QStringLiteral("ForwardingTitle"));
    title->setFont(textStyleFont(*title, TextStyle::body, QFont::DemiBold));
    // The label's symbol, a little larger than the text as a headline's icon is drawn.
    titleRow->addWidget(new SymbolView("arrow.left.arrow.right", QFontInfo(title->font()).pixelSize() + 4,
                                       AppColors::link()),
                        0, Qt::AlignVCenter);
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    auto* explanation = new QLabel(QString::fromStdString(forwardingExplanation(port_, target_)));
    explanation->setObjectName(QStringLiteral("ForwardingExplanation"));
    explanation->setWordWrap(true);
    explanation->setFont(textStyleFont(*explanation, TextStyle::callout));
    explanation->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(explanation);

    errorRow_ = wrappingNotice("exclamationmark.circle", AppColors::warning(), QStringLiteral("ForwardingError"));
    column->addWidget(errorRow_);

    buttons_ = new QWidget;
    auto* buttons = new QHBoxLayout(buttons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    openSettings_ = cardButton(QString::fromStdString(onThisPlatform("Open System Settings")),
                               QStringLiteral("OpenSystemSettings"));
    disable_ = cardButton(QString::fromStdString(forwardingDisableButton(port_)), QStringLiteral("DisableForwarding"));
    buttons->addWidget(openSettings_);
    buttons->addWidget(disable_);
    buttons->addStretch(1);
    column->addWidget(buttons_);

    panel_ = panel(content);
    panel_->setObjectName(QStringLiteral("ForwardingPanel"));
    outer->addWidget(panel_);

    connect(openSettings_, &QPushButton::clicked, this, &PortForwardingSettings::openLoginItems);
    connect(disable_, &QPushButton::clicked, this, &PortForwardingSettings::confirmDisable);
}

bool PortForwardingSettings::showsPanel() const {
    return registered(state_);
}

// Hidden, the panel gets no show event of its own; the page holding it does, each time it comes on
// screen, and that is when the placeholder reads the helper's state.
bool PortForwardingSettings::event(QEvent* event) {
    // parentWidget() is already the new parent here. A parent given to the constructor does not
    // reach this override, since virtual calls during QWidget's construction stop at QWidget, so
    // the constructor calls watchParent itself.
    if (event->type() == QEvent::ParentChange) {
        watchParent();
    }
    return QWidget::event(event);
}

// Moves the filter along with the panel, so a page that no longer holds it cannot start reads.
void PortForwardingSettings::watchParent() {
    if (watched_ == parentWidget()) {
        return;
    }
    if (watched_ != nullptr) {
        watched_->removeEventFilter(this);
    }
    watched_ = parentWidget();
    if (watched_ != nullptr) {
        watched_->installEventFilter(this);
        // A parent already on screen has sent its Show, so the read starts here.
        if (watched_->isVisible() && !showsPanel()) {
            readState();
        }
    }
}

bool PortForwardingSettings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_ && event->type() == QEvent::Show && !showsPanel()) {
        readState();
    }
    return QWidget::eventFilter(watched, event);
}

// One read runs at a time: a call made during a read is dropped, not queued. The worker captures
// the facade pointer and helper instead of this, so it touches no widget state.
void PortForwardingSettings::readState() {
    if (reading_) {
        return;
    }
    reading_ = true;
    tasks_->run<BundledDaemonState>([facade = facade_, helper = helper_](std::stop_token) {
        return facade->helperState(helper);
    },
                                    [this](TaskOutcome<BundledDaemonState> outcome) {
                                        reading_ = false;
                                        // A failed read keeps the former state_, so a visible
                                        // panel does not vanish because of it.
                                        if (outcome.value) {
                                            state_ = std::move(*outcome.value);
                                        }
                                        sync();
                                    });
}

// This is public, so it repeats the checks that grey out the button. The QPointer turns null if
// the panel is deleted before the answer comes, and a late answer then does nothing.
void PortForwardingSettings::confirmDisable() {
    if (working_ || !changesPermitted(model_)) {
        return;
    }
    QPointer<PortForwardingSettings> self(this);
    confirmation_.ask(this, QString::fromStdString(forwardingConfirmationTitle(port_)),
                      QString::fromStdString(forwardingConfirmationAction(port_)), [self](bool confirmed) {
                          if (self != nullptr && confirmed) {
                              self->disable();
                          }
                      });
}

// Clearing error_ first lets a successful attempt remove the message of an earlier failure.
void PortForwardingSettings::openLoginItems() {
    error_.reset();
    if (!model_.openLoginItems()) {
        error_ = onThisPlatform(loginItemsNotOpened);
    }
    sync();
}

// working_ is set and synced before the task starts, so the buttons are already disabled and
// confirmDisable turns away another request while it runs.
void PortForwardingSettings::disable() {
    working_ = true;
    error_.reset();
    sync();
    struct Outcome {
        BundledDaemonState state;
        std::optional<std::string> error;
    };
    tasks_->run<Outcome>(
        [facade = facade_, helper = helper_](std::stop_token) {
            // Error and state travel separately. If unregistering throws and the helper still
            // reads as ready, the panel stays and shows the message; if the helper reads as
            // unregistered, the panel hides.
            std::optional<std::string> error;
            try {
                facade->unregisterHelper(helper);
            } catch (const std::exception& failure) {
                error = Redaction::clean(failure.what());
            }
            // Read again either way: a helper the system kept registered keeps its panel.
            return Outcome{facade->helperState(helper), error};
        },
        [this](TaskOutcome<Outcome> outcome) {
            working_ = false;
            if (outcome.value) {
                state_ = outcome.value->state;
                error_ = outcome.value->error;
            } else {
                // No fresh state came back, so state_ keeps its last value.
                error_ = Redaction::clean(outcome.error);
            }
            sync();
        });
}

void PortForwardingSettings::sync() {
    const bool shown = showsPanel();
    // Unregistered, unknown or unusable: no card and no message here; the pages that register
    // helpers say why.
    setVisible(shown);
    errorRow_->setVisible(error_.has_value());
    errorRow_->setMessage(QString::fromStdString(error_.value_or(std::string())));
    openSettings_->setVisible(state_.kind == Kind::approvalRequired);
    // A disabled row disables the buttons inside it whatever their own setting, so the disable
    // button works when no task is running and changes are permitted.
    buttons_->setEnabled(!working_);
    disable_->setEnabled(changesPermitted(model_));
}

} // namespace fenmarl
