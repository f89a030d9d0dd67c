/*
 * Runs one site through a chain of background checks and redraws the sheet from the results.
 * refresh() claims working_ and calls inspect(), which settles the helper state, then the
 * certificate pair, then the forwarding pair; each stage starts from the callback of the one
 * before, and the chain ends early when a result makes the next stage pointless. Results gather in
 * checks_ and error_, which sync() turns into what the widgets show, and finish() releases
 * working_. Check callbacks compare their captured generation with generation_, so a restarted run
 * is never mixed with the answers of an older one.
 */
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSInspection.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSStepControls.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/RemoveTrustPrompt.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/ContentHeight.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {
namespace {

using Kind = BundledDaemonState::Kind;

} // namespace

HTTPSSheetSeams HTTPSSheetSeams::live() {
    return {
        .openURL =
            [](const std::string& address) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(address))); },
        .openFile =
            [](const std::string& path) {
                return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
            },
        .confirmRemoveTrust = askToRemoveTrust,
        .hostname = HostnameSheetSeams::live(),
    };
}

HTTPSSetupSheet::HTTPSSetupSheet(WorkspaceModel& model, Project original, HTTPSSheetSeams seams, QWidget* parent)
    : SheetDialog(parent), model_(model), facade_(model.stack()), original_(std::move(original)), seams_(std::move(seams)),
      tasks_(std::make_unique<BackgroundTasks>(this)) {
    setObjectName(QStringLiteral("HTTPSSetupSheet"));
    setWindowTitle(QStringLiteral("Set Up HTTPS"));
    setWindowModality(Qt::WindowModal);
    // Records the value at opening, so that siteChanged() can tell a real HTTPS change from other
    // saved preferences.
    checkedHTTPS_ = site().https;
    build();
    // Someone coming back from the system settings or Keychain may have changed what the checks
    // look at, so activation checks again. refresh() ignores this while a run is under way.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            refresh();
        }
    });
    connect(&model_, &WorkspaceModel::preferencesChanged, this, &HTTPSSetupSheet::siteChanged);
    // These signals alter only what is shown or whether the sheet is busy, so a redraw is enough.
    // preferencesChanged goes through siteChanged() because it can make the running checks out of
    // date.
    for (auto signal : {&WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged,
                        &WorkspaceModel::httpsErrorChanged, &WorkspaceModel::stateIssueChanged}) {
        connect(&model_, signal, this, &HTTPSSetupSheet::sync);
    }
    sync();
}

// Ends the tasks in the destructor body, while the sheet is still a complete object. Defining it
// here also gives unique_ptr the full BackgroundTasks type, which the header only
// forward-declares.
HTTPSSetupSheet::~HTTPSSetupSheet() {
    tasks_.reset();
}

// Matches by id, so a changed hostname or HTTPS setting is picked up. The result is a copy:
// callers that need one consistent view take it once and keep it.
Project HTTPSSetupSheet::site() const {
    for (const Project& project : model_.preferences().projects) {
        if (project.id == original_.id) {
            return project;
        }
    }
    return original_;
}

// Wider than working_: it also covers the model's operations and scans. The widgets are disabled
// on busy(), but refresh() tests only working_, so checks may run beside a model operation.
bool HTTPSSetupSheet::busy() const {
    return working_ || model_.operation().has_value() || model_.scanning();
}

std::optional<std::string> HTTPSSetupSheet::address() const {
    return LocalTLS::url(site().hostname, LocalTLS::publicPort);
}

void HTTPSSetupSheet::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(13);
    layout->addWidget(new SheetHeading(QStringLiteral("Set Up HTTPS"), "lock.shield"));

    address_ = codeLine(QString(), TextStyle::callout);
    address_->setObjectName(QStringLiteral("HTTPSAddress"));
    layout->addWidget(address_);

    steps_ = new HTTPSStepControls;
    layout->addWidget(steps_);
    connect(steps_, &HTTPSStepControls::actionRequested, this, [this](HTTPSStep::Action action) {
        switch (action) {
        case HTTPSStep::Action::prepare:
            prepare();
            break;
        case HTTPSStep::Action::trust:
            trust();
            break;
        case HTTPSStep::Action::enable:
            enable();
            break;
        case HTTPSStep::Action::openSystemSettings:
            openLoginItems();
            break;
        case HTTPSStep::Action::setUpHostname:
            setUpHostname();
            break;
        case HTTPSStep::Action::none:
            break;
        }
    });
    connect(steps_, &HTTPSStepControls::openCertificateRequested, this, &HTTPSSetupSheet::openCertificate);
    connect(steps_, &HTTPSStepControls::removeTrustRequested, this, &HTTPSSetupSheet::removeTrust);

    errorRow_ = notice(QString(), "exclamationmark.circle", AppColors::warning());
    errorRow_->setObjectName(QStringLiteral("HTTPSError"));
    layout->addWidget(errorRow_);
    buildFooter();
    layout->addWidget(footer_);
}

void HTTPSSetupSheet::buildFooter() {
    footer_ = new QWidget;
    footer_->setObjectName(QStringLiteral("HTTPSFooter"));
    progress_ = busyIndicator({.objectName = QStringLiteral("HTTPSProgress"), .width = BusyIndicatorWidth::compact});
    done_ = new QPushButton(QStringLiteral("Done"));
    done_->setObjectName(QStringLiteral("Done"));
    CardActionStyle::install(*done_);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return would press
    // one. Turning that off leaves the default to sync(), which gives it to open_ once HTTPS is
    // ready.
    done_->setAutoDefault(false);
    check_ = new QPushButton(QStringLiteral("Check HTTPS"));
    check_->setObjectName(QStringLiteral("CheckHTTPS"));
    check_->setAutoDefault(false);
    hoverFeedback(*check_, 7.0);
    open_ = new QPushButton(QStringLiteral("Open HTTPS"));
    open_->setObjectName(QStringLiteral("OpenHTTPS"));
    appProminentStyle(*open_);
    open_->setAutoDefault(false);
    footer_->setLayout(sheetButtonLayout({.leading = {progress_}, .trailing = {done_, check_, open_}, .spacing = -1}));
    connect(done_, &QPushButton::clicked, this, &HTTPSSetupSheet::reject);
    connect(check_, &QPushButton::clicked, this, &HTTPSSetupSheet::refresh);
    connect(open_, &QPushButton::clicked, this, &HTTPSSetupSheet::openHTTPS);
}

void HTTPSSetupSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A widget can receive several show events, and only the first starts the checks. The flag
    // also lets siteChanged() restart them from then on.
    if (!shownOnce_) {
        shownOnce_ = true;
        refresh();
    }
}

void HTTPSSetupSheet::reject() {
    // No dismissal while busy: a check's or the model's result belongs to this sheet.
    if (!busy()) {
        QDialog::reject();
    }
}

void HTTPSSetupSheet::closeEvent(QCloseEvent* event) {
    // Closing the window arrives here before reject(), so the busy guard is repeated; ignore()
    // keeps the window open.
    if (busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void HTTPSSetupSheet::refresh() {
    if (working_) {
        return;
    }
    working_ = true;
    // Cleared here and not in inspect(), which the steps also call and which leaves error_ alone
    // unless a check fails.
    error_.reset();
    inspect(std::nullopt, [this] { finish(); });
}

void HTTPSSetupSheet::finish() {
    // Must fall before sync(), which reads it through busy() and would otherwise leave the steps
    // and the footer disabled.
    working_ = false;
    if (httpsReady(checks_) && site().https) {
        model_.noteHTTPSVerified(site());
    }
    sync();
}

// A saved change of the site's HTTPS supersedes the checks of the old value and checks again.
void HTTPSSetupSheet::siteChanged() {
    const bool https = site().https;
    // The signal also fires for preferences that do not touch this site's HTTPS, and those only
    // redraw. Before the first show no restart is needed, since showEvent() starts a run that
    // reads the new value. Example: the sheet opened on false and true is saved while run 3 is in
    // flight; generation_ becomes 4, run 3's callbacks return early, and inspect() takes 5.
    if (https != checkedHTTPS_ && shownOnce_) {
        ++generation_;
        // Superseded callbacks return without reaching finish(), so nothing else would clear the
        // flag, and refresh() would return at once.
        working_ = false;
        refresh();
        return;
    }
    sync();
}

void HTTPSSetupSheet::inspect(std::optional<BundledDaemonState> registration, Then then) {
    const unsigned generation = ++generation_;
    const Project current = site();
    checkedHTTPS_ = current.https;
    // The last run's results go at once, not once the helper has been read: until the checks answer, the
    // sheet shows the earliest step its site can be at.
    checks_ = HTTPSChecks{.helper = checks_.helper};
    sync();
    // Continues the run once the helper state is known, either directly from `registration` or
    // from the task's callback. Only the second can arrive late, which is what the generation test
    // is for.
    const auto reset = [this, generation, then](BundledDaemonState helper) {
        if (generation != generation_) {
            return;
        }
        checks_ = HTTPSChecks{.helper = std::move(helper)};
        sync();
        // A plain HTTP site ends its run with the helper state alone. The value recorded at the
        // start decides, so one run keeps to one setting.
        if (!checkedHTTPS_) {
            then();
            return;
        }
        inspectCertificate(generation, then);
    };
    if (registration) {
        reset(std::move(*registration));
        return;
    }
    // The thread gets its own share of the facade and does not touch the sheet; only the callback
    // does.
    tasks_->run<BundledDaemonState>(
        [facade = facade_](std::stop_token) { return facade->helperState(BundledDaemon::https); },
        [reset](TaskOutcome<BundledDaemonState> outcome) {
            // A failed read becomes an unavailable state carrying the error, so the certificate
            // checks still run.
            reset(outcome.value ? std::move(*outcome.value) : BundledDaemonState::unavailable(outcome.error));
        });
}

void HTTPSSetupSheet::inspectCertificate(unsigned generation, Then then) {
    tasks_->run<CertificateChecks>(
        [facade = facade_, current = site()](std::stop_token stop) {
            return checkCertificate(*facade, current, std::move(stop));
        },
        [this, generation, then](TaskOutcome<CertificateChecks> outcome) {
            if (generation != generation_) {
                return;
            }
            // A task that ended without a value is folded into the same `error` field as a failed
            // check, so both take one path below.
            const CertificateChecks checks = outcome.value.value_or(CertificateChecks{.error = outcome.error});
            if (checks.error) {
                error_ = checks.error;
                // The results stay as inspect() reset them. `then` must still run, because it
                // leads to finish() and so releases working_.
                then();
                return;
            }
            checks_.trusted = checks.trusted;
            checks_.backend = checks.backend;
            // The forwarding pair is asked only when everything before it holds. With the helper
            // ready, trusted true and backend false, the run ends here and the forwarding fields
            // keep their reset values.
            if (checks_.helper.kind != Kind::ready || !checks_.trusted || !checks_.backend) {
                then();
                return;
            }
            // Shows the first pair's results while the second pair is still in flight.
            sync();
            inspectForwarding(generation, then);
        });
}

void HTTPSSetupSheet::inspectForwarding(unsigned generation, Then then) {
    tasks_->run<ForwardingChecks>(
        [facade = facade_, current = site()](std::stop_token stop) {
            return checkForwarding(*facade, current, std::move(stop));
        },
        [this, generation, then](TaskOutcome<ForwardingChecks> outcome) {
            if (generation != generation_) {
                return;
            }
            const ForwardingChecks checks = outcome.value.value_or(ForwardingChecks{.error = outcome.error});
            if (checks.error) {
                error_ = checks.error;
            } else {
                // Both values are taken together or not at all; after an error they keep their
                // reset values.
                checks_.forwarded = checks.forwarded;
                checks_.mapping = checks.mapping;
            }
            then();
        });
}

// Derives the display from the current state, with no memory of the last call, so it may be called
// at any point and repeatedly.
void HTTPSSetupSheet::sync() {
    const Project current = site();
    const auto https = address();
    address_->setText(QString::fromStdString(https.value_or("")));
    address_->setVisible(https.has_value());

    const bool isBusy = busy();
    const bool changesAllowed = !model_.stateIssue() && !model_.runsAsRoot();
    // The second argument offers the manual Keychain route. It looks at the sheet's own error_, so
    // an error held by the model does not bring it up.
    steps_->show(httpsStep(checks_, current.https), error_.has_value(), changesAllowed);
    steps_->setEnabled(!isBusy);

    // The sheet's own error hides the model's until it is cleared.
    const std::optional<std::string> failure = error_ ? error_ : model_.httpsError();
    errorRow_->setVisible(failure.has_value());
    errorRow_->setMessage(QString::fromStdString(failure.value_or("")));

    footer_->setEnabled(!isBusy);
    progress_->setVisible(isBusy);
    check_->setVisible(current.https);
    const bool openable = httpsReady(checks_) && https.has_value();
    open_->setVisible(openable);
    open_->setDefault(openable);
    // Goes last: the texts and visibility set above decide the height.
    fitHeight();
}

// A fixed width; the height follows the content wrapped at it.
void HTTPSSetupSheet::fitHeight() {
    fitSheet(QSize(sheetWidth, contentHeightForWidth(*this, sheetWidth)));
}

} // namespace fenmarl
