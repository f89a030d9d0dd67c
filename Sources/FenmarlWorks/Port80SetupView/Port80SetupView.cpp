/*
 * Takes one site through being served on port 80, with the facade's checks and the registration on
 * background tasks and their results applied to the page in callbacks. check() and enable() set
 * checking_, go through inspect() and, where the checks apply, runChecks(), and end in finish(),
 * which clears the flag. While checking_ is set, no second check or registration starts and the
 * sheet holds back Escape and close requests. Each step updates the page's fields first and lets
 * sync() draw them.
 */
#include "FenmarlWorks/Port80SetupView/Port80SetupView.hpp"

#include <algorithm>
#include <future>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QUrl>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSheetTexts.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Port80SetupView/Port80Texts.hpp"
#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"
#include "Platform/PlatformWords.hpp"

namespace fenmarl {
namespace {

using Kind = BundledDaemonState::Kind;

} // namespace

Port80Seams Port80Seams::live() {
    return {
        .openURL = [](const std::string& address) {
            return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
        },
        .hostname = HostnameSheetSeams::live(),
    };
}

Port80SetupView::Port80SetupView(WorkspaceModel& model, Project original, std::function<void()> goBack,
                                 QDialog& sheet, Port80Seams seams)
    : QWidget(&sheet), model_(model), facade_(model.stack()), original_(std::move(original)),
      goBack_(std::move(goBack)), sheet_(sheet), seams_(std::move(seams)),
      helper_(BundledDaemonState::of(Kind::checking)), tasks_(std::make_unique<BackgroundTasks>(this)) {
    setObjectName(QStringLiteral("Port80SetupPage"));
    // The widgets have to exist before anything below can call sync().
    build();
    // Close and Escape events go to the sheet, not to this child, so holding them back takes a
    // filter on the sheet.
    sheet_.installEventFilter(this);
    for (const auto signal : {&WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged,
                              &WorkspaceModel::portChangeErrorChanged, &WorkspaceModel::stateIssueChanged}) {
        connect(&model_, signal, this, &Port80SetupView::sync);
    }
    connect(&model_, &WorkspaceModel::preferencesChanged, this, [this] {
        sync();
        checkWhenPortChanged();
    });
    // Back from System Settings, where the user may just have approved the helper.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) {
            check();
        }
    });
    sync();
}

Port80SetupView::~Port80SetupView() {
    sheet_.removeEventFilter(this);
    // Dropped while the rest of the page still exists, because the callbacks write to helper_,
    // routing_ and mapping_ and redraw the widgets.
    tasks_.reset();
}

QWidget* Port80SetupView::make(WorkspaceModel& model, const Project& original, std::function<void()> goBack,
                               QDialog& sheet) {
    return new Port80SetupView(model, original, std::move(goBack), sheet);
}

// Looked up by id on each call, so a moved port is seen at once. The result is a copy, which the
// tasks can capture without touching the model's list.
Project Port80SetupView::site() const {
    const std::vector<Project>& projects = model_.preferences().projects;
    const auto found = std::find_if(projects.begin(), projects.end(),
                                    [this](const Project& each) { return each.id == original_.id; });
    return found != projects.end() ? *found : original_;
}

bool Port80SetupView::busy() const {
    return modelBusy(model_) || checking_;
}

std::optional<std::string> Port80SetupView::port80URL() const {
    return LocalHTTPPort::url(site().hostname, LoopbackHTTPRelay::publicPort);
}

void Port80SetupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitSheet();
    // A turn later, and only if still shown: typing "8080" passes through "80", which builds the page
    // and drops it again within the same keystrokes.
    QTimer::singleShot(0, this, &Port80SetupView::checkWhenPortChanged);
}

// The page checks when it appears and again whenever the site's registered port changes, which is
// how a finished move to 8080 leads straight into the checks. A change that lands during a check is
// taken up when that check ends, so the page never stays on a result for the old port.
void Port80SetupView::checkWhenPortChanged() {
    const int port = site().httpPort;
    if (!isVisible() || checking_ || checkedPort_ == port) {
        return;
    }
    // Stored before the check, since finish() calls this method again: with the port recorded that
    // call returns, and without it the checks would repeat endlessly. When a move takes the site
    // from 3000 to 8080, the stored 3000 no longer matches and a new check starts.
    checkedPort_ = port;
    check();
}

bool Port80SetupView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &sheet_ && busy()) {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        // QDialog answers Escape by rejecting itself without a close event, so the key needs its
        // own branch.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Port80SetupView::check() {
    if (checking_) {
        return;
    }
    checking_ = true;
    sync();
    inspect(std::nullopt, [this] { finish(); });
}

// Tests the permission again, because a direct call does not pass through the disabled button.
void Port80SetupView::enable() {
    if (checking_ || !changesPermitted(model_)) {
        return;
    }
    checking_ = true;
    error_.reset();
    sync();
    tasks_->run<Registration>(
        [facade = facade_, site = site()](std::stop_token) {
            // The forwarder only helps a site that Nginx already serves on its upstream port.
            if (!facade->routesProject(site, LoopbackHTTPRelay::upstreamPort)) {
                return Registration{};
            }
            // Caught here so that answersOnUpstream stays true; the callback can then tell a
            // failed registration from a site that does not answer.
            try {
                return Registration{true, facade->registerHelper(BundledDaemon::http), std::nullopt};
            } catch (const std::exception& error) {
                return Registration{true, std::nullopt, Redaction::clean(error.what())};
            }
        },
        [this](TaskOutcome<Registration> outcome) {
            // No value means the task itself failed and its cleaned error is shown; a value
            // without answersOnUpstream asks for Nginx to be started. Both leave helper_ as it
            // was.
            if (!outcome.value || !outcome.value->answersOnUpstream) {
                error_ = outcome.value ? std::string(port80StartNginx) : Redaction::clean(outcome.error);
                finish();
                return;
            }
            if (outcome.value->state) {
                inspect(outcome.value->state, [this] { finish(); });
                return;
            }
            // After a failed registration the helper's state is read afresh, and the error is set
            // just before finish() draws it.
            inspect(std::nullopt, [this, error = outcome.value->error] {
                error_ = error;
                finish();
            });
        });
}

// Brings helper_, routing_ and mapping_ up to date, then calls done. A state handed in is applied
// before this method returns; otherwise a task fetches it first.
void Port80SetupView::inspect(std::optional<BundledDaemonState> registration, std::function<void()> done) {
    const auto take = [this, done = std::move(done)](BundledDaemonState state) {
        helper_ = std::move(state);
        // Cleared before the checks, so while they run the page says the site has yet to respond.
        routing_ = false;
        mapping_.reset();
        sync();
        // For another helper state or port the page asks for a different step first, so the checks
        // are skipped and the cleared results stand.
        if (helper_.kind == Kind::ready && site().httpPort == LoopbackHTTPRelay::upstreamPort) {
            runChecks(done);
        } else {
            done();
        }
    };
    if (registration) {
        take(std::move(*registration));
        return;
    }
    tasks_->run<BundledDaemonState>(
        [facade = facade_](std::stop_token) { return facade->helperState(BundledDaemon::http); },
        [take](TaskOutcome<BundledDaemonState> outcome) {
            take(outcome.value ? std::move(*outcome.value)
                               : BundledDaemonState::unavailable(Redaction::clean(outcome.error)));
        });
}

void Port80SetupView::runChecks(std::function<void()> done) {
    tasks_->run<Checks>(
        [facade = facade_, site = site()](std::stop_token) {
            // The route and the resolver are asked at once; a failed lookup reads as no answer.
            auto route = std::async(std::launch::async, [facade, site] {
                return facade->routesProject(site, LoopbackHTTPRelay::publicPort);
            });
            Checks checks;
            try {
                checks.mapping = facade->hostnameStatus(site);
            } catch (const std::exception&) {
                checks.mapping.reset();
            }
            try {
                // get() waits for the route and rethrows what it threw, so a failure there becomes
                // false and does not cost the hostname result.
                checks.routing = route.get();
            } catch (const std::exception&) {
                checks.routing = false;
            }
            return checks;
        },
        [this, done = std::move(done)](TaskOutcome<Checks> outcome) {
            // Without a value the results cleared by inspect() stay, and the page reads as not
            // responding.
            if (outcome.value) {
                routing_ = outcome.value->routing;
                mapping_ = outcome.value->mapping;
            }
            done();
        });
}

void Port80SetupView::finish() {
    // Cleared first: sync() would otherwise draw the page as busy, and checkWhenPortChanged()
    // would return at once.
    checking_ = false;
    sync();
    checkWhenPortChanged();
}

void Port80SetupView::moveSite() {
    // No check starts here; the new port arrives through preferencesChanged, which starts it.
    model_.changePort(site(), LoopbackHTTPRelay::upstreamPort, true);
}

void Port80SetupView::setUpHostname() {
    if (hostnameSheet_ != nullptr) {
        return;
    }
    const std::optional<std::string> browserURL = routing_ ? port80URL() : std::nullopt;
    hostnameSheet_ = new HostnameSetupSheet(model_, site(), browserURL, seams_.hostname, this);
    // finished follows accepting and rejecting alike, so the hostname is looked up again either
    // way.
    connect(hostnameSheet_, &QDialog::finished, this, [this] {
        if (hostnameSheet_ != nullptr) {
            hostnameSheet_->deleteLater();
            hostnameSheet_ = nullptr;
        }
        check();
    });
    hostnameSheet_->open();
}

void Port80SetupView::openLoginItems() {
    error_.reset();
    if (!model_.openLoginItems()) {
        error_ = onThisPlatform(loginItemsNotOpened);
    }
    sync();
}

void Port80SetupView::openSite() {
    const auto address = port80URL();
    if (address && seams_.openURL(*address)) {
        sheet_.accept();
        return;
    }
    // A missing address and a refused one lead to the same message, and the sheet stays open.
    error_ = onThisPlatform(port80URLRefused);
    sync();
}

} // namespace fenmarl
