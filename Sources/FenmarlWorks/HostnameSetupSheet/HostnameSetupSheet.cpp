/*
 * Guides the user through getting a project's hostname into the hosts file and then opens the
 * site. Buttons start work on tasks_, and the callbacks store the results in status_, helper_ and
 * error_, from which sync redraws the sheet. working_ admits one check or step at a time and holds
 * off dismissal until finish lowers it; readHelper runs outside that gate. A hostname is added by
 * addAndVerify, which checks, adds and checks again on the task's thread.
 */
#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"

#include <condition_variable>
#include <mutex>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSheetTexts.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/ContentHeight.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "Platform/PlatformWords.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

namespace fenmarl {
namespace {

constexpr int sheetWidth = 570;

bool sleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, duration, [] { return false; });
}

QLabel* wrapped(const QString& text, TextStyle style, bool secondary = false) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(textStyleFont(*label, style));
    if (secondary) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

// The return after the switch serves only a value outside the enumeration.
Tint rowTint(ResolverRow::Kind kind) {
    switch (kind) {
    case ResolverRow::Kind::verified:
        return AppColors::positive();
    case ResolverRow::Kind::information:
        return AppColors::link();
    case ResolverRow::Kind::warning:
        return AppColors::warning();
    }
    return AppColors::link();
}

// Exception texts pass through here before they reach error_, so that the sheet shows the redacted
// form. Any new path that displays an exception's text needs the same call.
std::string cleaned(const std::string& error) {
    return Redaction::clean(error);
}

} // namespace

// The empty askAdministrator makes AdministratorPrompt use its own dialog.
HostnameSheetSeams HostnameSheetSeams::live() {
    return {
        .wait = sleepUnlessStopped,
        .openURL = [](const std::string& address) {
            return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
        },
        .askAdministrator = {},
    };
}

HostnameSetupSheet::HostnameSetupSheet(WorkspaceModel& model, Project project, std::optional<std::string> browserURL,
                                       HostnameSheetSeams seams, QWidget* parent)
    : SheetDialog(parent), model_(model), facade_(model.stack()), project_(std::move(project)), browserURL_(std::move(browserURL)),
      seams_(std::move(seams)), helper_(BundledDaemonState::of(BundledDaemonState::Kind::checking)),
      tasks_(std::make_unique<BackgroundTasks>(this)) {
    // The prompt keeps a reference to the task runner, so it can be created only once tasks_
    // exists.
    prompt_ = std::make_unique<AdministratorPrompt>(*tasks_, this, seams_.askAdministrator);
    setObjectName(QStringLiteral("HostnameSetupSheet"));
    setWindowTitle(QStringLiteral("Set Up Hostname"));
    setWindowModality(Qt::WindowModal);
    build();
    // The user may have allowed the helper in System Settings while another application was in
    // front, so its state is read again on return. The hostname itself is not checked again here.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            readHelper();
        }
    });
    // sync asks changesPermitted again, so the step button follows a change in the model without
    // any action in the sheet.
    connect(&model_, &WorkspaceModel::stateIssueChanged, this, &HostnameSetupSheet::sync);
    sync();
}

HostnameSetupSheet::~HostnameSetupSheet() {
    // Dropping the prompt deletes an open password dialog, which releases a task blocked in
    // confirm before the task runner goes. The prompt also refers to *tasks_ and so must not
    // outlive it.
    prompt_.reset();
    tasks_.reset();
}

void HostnameSetupSheet::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addWidget(new SheetHeading(QStringLiteral("Set Up Hostname"), "network"));

    address_ = codeLine(QString(), TextStyle::callout);
    address_->setObjectName(QStringLiteral("SiteAddress"));
    // A browser address passed by the caller wins over the project's own. With neither, the text
    // stays empty and sync hides the line.
    if (const auto address = browserURL_ ? browserURL_ : project_.url()) {
        address_->setText(QString::fromStdString(*address));
    }
    layout->addWidget(address_);

    resolver_ = notice(QString(), "info.circle", AppColors::link());
    resolver_->setObjectName(QStringLiteral("ResolverRow"));
    layout->addWidget(resolver_);
    layout->addWidget(buildSteps());

    errorRow_ = notice(QString(), "exclamationmark.circle", AppColors::warning());
    errorRow_->setObjectName(QStringLiteral("HostnameError"));
    layout->addWidget(errorRow_);

    progress_ = busyIndicator({.objectName = QStringLiteral("HostnameProgress"), .width = BusyIndicatorWidth::compact});
    done_ = new QPushButton(QStringLiteral("Done"));
    done_->setObjectName(QStringLiteral("Done"));
    CardActionStyle::install(*done_);
    // A focused auto-default button in a QDialog answers Return. Switching this off for the other
    // buttons of the sheet keeps Return with Open Site.
    done_->setAutoDefault(false);
    checkButton_ = new QPushButton(QStringLiteral("Check Hostname"));
    checkButton_->setObjectName(QStringLiteral("CheckHostname"));
    checkButton_->setAutoDefault(false);
    hoverFeedback(*checkButton_, 7.0);
    openSite_ = new QPushButton(QStringLiteral("Open Site"));
    openSite_->setObjectName(QStringLiteral("OpenSite"));
    appProminentStyle(*openSite_);
    openSite_->setDefault(true);
    layout->addLayout(
        sheetButtonLayout({.leading = {progress_}, .trailing = {done_, checkButton_, openSite_}, .spacing = -1}));

    // Done goes through the overridden reject, so it obeys the same rule as Escape while work is
    // running.
    connect(done_, &QPushButton::clicked, this, &HostnameSetupSheet::reject);
    connect(checkButton_, &QPushButton::clicked, this, &HostnameSetupSheet::checkHostname);
    connect(openSite_, &QPushButton::clicked, this, &HostnameSetupSheet::openSite);
}

QWidget* HostnameSetupSheet::buildSteps() {
    steps_ = new QWidget;
    steps_->setObjectName(QStringLiteral("HostnameSteps"));
    auto* layout = new QVBoxLayout(steps_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    stepProgress_ =
        busyIndicator({.objectName = QStringLiteral("HelperProgress"), .width = BusyIndicatorWidth::compact});
    layout->addWidget(stepProgress_);
    stepSentence_ = wrapped(QString(), TextStyle::callout);
    stepSentence_->setObjectName(QStringLiteral("StepSentence"));
    layout->addWidget(stepSentence_);
    stepButton_ = new QPushButton;
    stepButton_->setObjectName(QStringLiteral("StepButton"));
    appProminentStyle(*stepButton_);
    stepButton_->setAutoDefault(false);
    layout->addWidget(stepButton_, 0, Qt::AlignLeft);
    connect(stepButton_, &QPushButton::clicked, this, [this] {
        // The action is worked out at the click from the same inputs that syncSteps uses for the
        // label, so the button does what it says even though it is connected only once.
        switch (hostnameStep(helper_, project_).action) {
        case HostnameStep::Action::enableHelper:
            enableHelper();
            break;
        case HostnameStep::Action::openSystemSettings:
            openLoginItems();
            break;
        case HostnameStep::Action::addHostname:
            addHostname();
            break;
        // Neither action shows the button, as syncSteps hides it for both.
        case HostnameStep::Action::none:
        case HostnameStep::Action::manual:
            break;
        }
    });

    // The commands are filled in once, since the project does not change during the sheet's life;
    // only manualMessage_ is updated later.
    manual_ = new QWidget;
    manual_->setObjectName(QStringLiteral("ManualSteps"));
    auto* manual = new QVBoxLayout(manual_);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(8);
    manualMessage_ = wrapped(QString(), TextStyle::callout, true);
    manualMessage_->setObjectName(QStringLiteral("HelperMessage"));
    manual->addWidget(manualMessage_);
    manual->addWidget(wrapped(QString::fromStdString(onThisPlatform(
                                  "1. Open the hosts file in Terminal. macOS may ask for an administrator password.")),
                              TextStyle::callout));
    manual->addWidget(commandRow(QString::fromUtf8(hostsEditCommand), QStringLiteral("Copy Edit Command"),
                                 QStringLiteral("CopyEditCommand")));
    manual->addWidget(wrapped(QStringLiteral("2. Add the line below or update the existing entry for this hostname."),
                              TextStyle::callout));
    manual->addWidget(commandRow(QString::fromStdString(hostsLine(project_)), QStringLiteral("Copy Hosts Entry"),
                                 QStringLiteral("CopyHostsEntry")));
    manual->addWidget(
        wrapped(QStringLiteral("In nano, press Control-O, Return, then Control-X."), TextStyle::caption, true));
    layout->addWidget(manual_);
    return steps_;
}

QWidget* HostnameSetupSheet::commandRow(const QString& command, const QString& button, const QString& objectName) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(10);
    QLabel* text = codeLine(command, TextStyle::caption);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto* copy = new QPushButton(button);
    copy->setObjectName(objectName);
    copy->setAutoDefault(false);
    // Plain: the label alone on the panel, the hover highlight its only frame.
    copy->setFlat(true);
    hoverFeedback(*copy, 7.0);
    row->addWidget(copy, 0);
    // The lambda owns a copy of the command, so what is copied does not depend on the label.
    connect(copy, &QPushButton::clicked, this, [command] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(command);
    });
    return panel(content);
}

void HostnameSetupSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can receive several show events, for instance after being hidden, and only the
    // first may start the checks. Starting them here also means that a sheet which is built but
    // never shown runs none.
    if (!shownOnce_) {
        shownOnce_ = true;
        readHelper();
        check();
    }
}

void HostnameSetupSheet::reject() {
    // No dismissal while a check or a step runs: its result belongs to this sheet.
    if (!working_) {
        QDialog::reject();
    }
}

// Covers the window's own close control, which sends a close event. Ignoring the event leaves the
// sheet open.
void HostnameSetupSheet::closeEvent(QCloseEvent* event) {
    if (working_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Leaves working_ alone, so it can overlap a check or a step and does not disable the buttons.
// When the read fails, the last known helper state stays and no error is shown.
void HostnameSetupSheet::readHelper() {
    tasks_->run<BundledDaemonState>(
        [facade = facade_](std::stop_token) { return facade->helperState(BundledDaemon::hostname); },
        [this](TaskOutcome<BundledDaemonState> outcome) {
            if (outcome.value) {
                helper_ = std::move(*outcome.value);
                sync();
            }
        });
}

void HostnameSetupSheet::checkHostname() {
    // Starts whether or not check goes ahead, since check returns early while other work is
    // running.
    readHelper();
    check();
}

void HostnameSetupSheet::check() {
    if (working_) {
        return;
    }
    // Raised before sync, which disables the buttons from it and shows the progress indicator.
    // status_ is left as it was, so the previous result stays visible until the new one arrives.
    working_ = true;
    error_.reset();
    sync();
    tasks_->run<LocalHostnameStatus>(
        [facade = facade_, project = project_](std::stop_token) { return facade->hostnameStatus(project); },
        [this](TaskOutcome<LocalHostnameStatus> outcome) {
            // A failed check empties status_, which hides the resolver row, the steps and Open
            // Site and leaves only the error.
            status_ = outcome.value;
            finish(outcome.value ? std::nullopt : std::optional(cleaned(outcome.error)));
        });
}

void HostnameSetupSheet::addHostname() {
    // Permission is asked again at the click, because the button shows only what held at the last
    // sync.
    if (working_ || !changesPermitted(model_)) {
        return;
    }
    working_ = true;
    error_.reset();
    sync();
    tasks_->run<AddOutcome>([this](std::stop_token stop) { return addAndVerify(stop); },
                            [this](TaskOutcome<AddOutcome> outcome) {
                                if (!outcome.value) {
                                    finish(cleaned(outcome.error));
                                    return;
                                }
                                // An attempt that could not read the status keeps the earlier one,
                                // so the steps stay visible beside the error and can be tried
                                // again.
                                if (outcome.value->status) {
                                    status_ = outcome.value->status;
                                }
                                finish(outcome.value->error);
                            });
}

// Runs on the task's thread: it reads nothing of the sheet but its constant members.
HostnameSetupSheet::AddOutcome HostnameSetupSheet::addAndVerify(std::stop_token stop) const {
    const auto isUnmapped = [](const LocalHostnameStatus& status) {
        return status.kind == LocalHostnameStatus::Kind::unmapped;
    };
    AddOutcome outcome;
    try {
        // The status on screen may be old by now, so it is read afresh before anything is changed.
        // A failure here returns no status at all.
        outcome.status = facade_->hostnameStatus(project_);
    } catch (const std::exception& error) {
        return {std::nullopt, cleaned(error.what())};
    }
    // Someone else mapped the name meanwhile, or it now conflicts: nothing to add.
    if (!isUnmapped(*outcome.status)) {
        return outcome;
    }
    try {
        // The prompt's confirm blocks the thread that calls it until the user answers, which is
        // one reason this work stays off the GUI thread.
        facade_->addHostname(project_.hostname, *prompt_);
        // The first check follows the addition at once and a pause comes before each later one, so
        // three checks would mean two pauses.
        for (int check = 0; check < verifyChecks; ++check) {
            // A false result from the wait ends the checks with the last status and no error, so
            // the sheet does not claim that the entry failed to resolve.
            if (check > 0 && !seams_.wait(verifyPause, stop)) {
                return {outcome.status, std::nullopt};
            }
            outcome.status = facade_->hostnameStatus(project_);
            // Any other status ends the checks, a conflict as well as a mapping, and the resolver
            // row then tells which it is.
            if (!isUnmapped(*outcome.status)) {
                return outcome;
            }
        }
    } catch (const std::exception& error) {
        // The status read before the failure goes back with the error. It is still unmapped, so
        // the steps remain available.
        return {outcome.status, cleaned(error.what())};
    }
    // The addition did not throw, yet every check still found the hostname unmapped. The status is
    // returned together with the error.
    outcome.error = onThisPlatform(hostsEntryNotYetResolved);
    return outcome;
}

void HostnameSetupSheet::enableHelper() {
    // Applies the same gate as addHostname, as registering a helper changes the system too.
    if (working_ || !changesPermitted(model_)) {
        return;
    }
    working_ = true;
    error_.reset();
    sync();
    tasks_->run<Registration>(
        [facade = facade_](std::stop_token) {
            try {
                return Registration{facade->registerHelper(BundledDaemon::hostname), std::nullopt};
            } catch (const std::exception& error) {
                // After a failed registration the state is read again, so the step offered next
                // matches what the system now reports while the error explains the failure.
                return Registration{facade->helperState(BundledDaemon::hostname), cleaned(error.what())};
            }
        },
        [this](TaskOutcome<Registration> outcome) {
            if (outcome.value) {
                helper_ = outcome.value->state;
                finish(outcome.value->error);
            } else {
                // No state came back, so helper_ keeps its earlier value and only the error
                // changes.
                finish(cleaned(outcome.error));
            }
        });
}

void HostnameSetupSheet::openLoginItems() {
    error_.reset();
    // Runs directly on the GUI thread without raising working_. What the user then changes is
    // picked up when the application becomes active again.
    if (!model_.openLoginItems()) {
        error_ = onThisPlatform(loginItemsNotOpened);
    }
    sync();
}

void HostnameSetupSheet::openSite() {
    error_.reset();
    const auto address = browserURL_ ? browserURL_ : project_.url();
    // The sheet closes only once the address was handed over. A missing address and a refusal
    // share the error below and leave the sheet open.
    if (address && seams_.openURL(*address)) {
        accept();
        return;
    }
    error_ = onThisPlatform(siteURLRefused);
    sync();
}

void HostnameSetupSheet::finish(std::optional<std::string> error) {
    // Lowered before sync, which enables the buttons from it. Each path that raises working_ has
    // to end here, or the sheet could no longer be closed.
    working_ = false;
    error_ = std::move(error);
    sync();
}

// Sets the widgets from the stored fields alone, so it can be called after any change and as often
// as needed. Code that changes status_, helper_, error_ or working_ has to call it for the change
// to show.
void HostnameSetupSheet::sync() {
    address_->setVisible(!address_->text().isEmpty());
    const auto row = resolverRow(status_, project_);
    resolver_->setVisible(row.has_value());
    if (row) {
        resolver_->setMessage(QString::fromStdString(row->text));
        resolver_->setTint(rowTint(row->kind));
        resolver_->setIcon(row->kind == ResolverRow::Kind::verified      ? SymbolName("checkmark.circle")
                           : row->kind == ResolverRow::Kind::information ? SymbolName("info.circle")
                                                                          : SymbolName("exclamationmark.circle"));
    }
    syncSteps();
    errorRow_->setVisible(error_.has_value());
    errorRow_->setMessage(QString::fromStdString(error_.value_or("")));
    progress_->setVisible(working_);
    // An empty status_, as before the first check finishes, counts as not mapped, so Open Site
    // stays hidden.
    const bool mapped = status_ && status_->kind == LocalHostnameStatus::Kind::mapped;
    openSite_->setVisible(mapped);
    for (QPushButton* button : {done_, checkButton_, openSite_}) {
        button->setEnabled(!working_);
    }
    // Comes last, because the height depends on the texts and on which widgets are visible.
    fitHeight();
}

// A fixed width; the height follows the content wrapped at it.
void HostnameSetupSheet::fitHeight() {
    fitSheet(QSize(sheetWidth, contentHeightForWidth(*this, sheetWidth)));
}

void HostnameSetupSheet::syncSteps() {
    // The steps appear for an unmapped hostname only. A mapped one needs none, and in any other
    // state the resolver row stands alone.
    const bool unmapped = status_ && status_->kind == LocalHostnameStatus::Kind::unmapped;
    steps_->setVisible(unmapped);
    // Disabling the container disables its children whatever their own setting, so the enabling of
    // stepButton_ below takes effect only when no work is running.
    steps_->setEnabled(!working_);
    const HostnameStep step = hostnameStep(helper_, project_);
    const bool manual = step.action == HostnameStep::Action::manual;
    // For enableHelper this is true, so the sentence and the button show and the manual part is
    // hidden. For manual it is false, and the sentence moves to manualMessage_ above the
    // instructions.
    const bool button = step.action != HostnameStep::Action::none && !manual;
    // With no action to offer, the indicator takes the place of the sentence and the button.
    stepProgress_->setVisible(step.action == HostnameStep::Action::none);
    stepSentence_->setVisible(button);
    stepButton_->setVisible(button);
    stepSentence_->setText(QString::fromStdString(step.sentence));
    stepButton_->setText(QString::fromStdString(step.button));
    // Enabling the helper and adding the hosts line change the system; opening System Settings does not.
    stepButton_->setEnabled(step.action == HostnameStep::Action::openSystemSettings || changesPermitted(model_));
    manual_->setVisible(manual);
    manualMessage_->setText(QString::fromStdString(manual ? step.sentence : std::string()));
}

} // namespace fenmarl
