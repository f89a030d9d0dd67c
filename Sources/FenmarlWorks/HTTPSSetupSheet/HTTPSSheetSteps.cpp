// The checklist's steps: what its buttons do beyond checking again.
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"

#include <variant>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSheetTexts.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"
#include "Platform/PlatformWords.hpp"

namespace fenmarl {
namespace {

// What a step's own call ended with: a state it returned, or its cleaned sentence.
struct StepOutcome {
    // Set when registerHelper() returned. enable() passes it on to inspect(), which then need not
    // read the helper again.
    std::optional<BundledDaemonState> state;
    // Set when the call threw; `state` is then empty.
    std::optional<std::string> error;
};

std::optional<std::string> failure(const std::string& error) {
    return Redaction::clean(error);
}

} // namespace

// Does not claim working_: the model runs this, and the sheet follows through its signals. Once
// the saved registration has HTTPS, siteChanged() starts the checks.
void HTTPSSetupSheet::prepare() {
    model_.prepareHTTPS(site());
}

void HTTPSSetupSheet::trust() {
    runStep([](WorkspaceFacade& facade, const Project& current) { facade.trustCertificate(current); },
            [this] {
                // The call returned without throwing, yet the fresh check does not confirm the
                // trust. A sentence left by a failed check is kept, as it says more.
                if (!checks_.trusted && !error_) {
                    error_ = onThisPlatform(trustNotVerified);
                }
                finish();
            });
}

void HTTPSSetupSheet::openCertificate() {
    // Changes no check result, so it neither claims working_ nor takes part in the generation
    // count.
    tasks_->run<std::optional<std::string>>(
        [facade = facade_, current = site()](std::stop_token) { return facade->certificateDirectory(current); },
        [this](TaskOutcome<std::optional<std::string>> outcome) {
            // Two optionals are nested here: the outer one is empty when the call failed, the
            // inner one when there is no certificate directory. A file the desktop would not open
            // shares the second sentence.
            if (!outcome.value) {
                error_ = failure(outcome.error);
            } else if (!*outcome.value || !seams_.openFile(**outcome.value + "/authority.cer")) {
                error_ = onThisPlatform(keychainOpenFailed);
            }
            sync();
        });
}

void HTTPSSetupSheet::enable() {
    // The method is public, so it keeps its own preconditions and does not rely on the button
    // being offered.
    if (working_ || !checks_.trusted || !checks_.backend) {
        return;
    }
    working_ = true;
    error_.reset();
    sync();
    // Captured without a bump: the step is dropped only if siteChanged() restarts the checks
    // meanwhile.
    const unsigned generation = generation_;
    tasks_->run<StepOutcome>(
        [facade = facade_](std::stop_token) {
            try {
                return StepOutcome{facade->registerHelper(BundledDaemon::https), std::nullopt};
            } catch (const std::exception& error) {
                return StepOutcome{std::nullopt, failure(error.what())};
            }
        },
        [this, generation](TaskOutcome<StepOutcome> outcome) {
            if (generation != generation_) {
                return;
            }
            const StepOutcome step = outcome.value.value_or(StepOutcome{.error = failure(outcome.error)});
            if (step.state) {
                // working_ stays true from the step through the checks, until finish().
                inspect(step.state, [this] { finish(); });
                return;
            }
            // The state is read afresh and checked; the refusal's sentence replaces what a check left.
            inspect(std::nullopt, [this, error = step.error] {
                error_ = error;
                finish();
            });
        });
}

void HTTPSSetupSheet::openLoginItems() {
    error_.reset();
    if (!model_.openLoginItems()) {
        error_ = onThisPlatform(loginItemsNotOpened);
    }
    // No check is started here; coming back to the application does that through the constructor's
    // connection.
    sync();
}

void HTTPSSetupSheet::setUpHostname() {
    if (hostnameSheet_) {
        return;
    }
    const Project current = site();
    std::optional<std::string> browserURL;
    // The address is handed over only if it would work in a browser once the name resolves:
    // forwarded true with trusted false passes none.
    if (checks_.forwarded && checks_.trusted) {
        browserURL = address();
    }
    hostnameSheet_ = new HostnameSetupSheet(model_, current, browserURL, seams_.hostname, this);
    connect(hostnameSheet_, &QDialog::finished, this, [this] {
        if (hostnameSheet_) {
            // The sheet is still emitting `finished`, so it is deleted later, from the event loop.
            // The QPointer then turns null and a new one can be opened.
            hostnameSheet_->deleteLater();
        }
        refresh();
    });
    hostnameSheet_->open();
}

void HTTPSSetupSheet::removeTrust() {
    if (busy() || !seams_.confirmRemoveTrust(this)) {
        return;
    }
    // A check may have begun while the question was open: the step then does not start.
    runStep([](WorkspaceFacade& facade, const Project& current) { facade.removeTrust(current); },
            [this] { finish(); });
}

void HTTPSSetupSheet::runStep(std::function<void(WorkspaceFacade&, const Project&)> call, Then checked) {
    if (working_) {
        return;
    }
    working_ = true;
    error_.reset();
    sync();
    const unsigned generation = generation_;
    tasks_->run<std::monostate>(
        [facade = facade_, current = site(), call = std::move(call)](std::stop_token) {
            call(*facade, current);
            return std::monostate{};
        },
        [this, generation, checked = std::move(checked)](TaskOutcome<std::monostate> outcome) {
            if (generation != generation_) {
                return;
            }
            // After a failure the site is not checked again: checks_ keeps the earlier results,
            // and `checked` does not run.
            if (!outcome.value) {
                error_ = failure(outcome.error);
                finish();
                return;
            }
            // `checked` has to end in finish(), or working_ would stay set and block later runs.
            inspect(std::nullopt, checked);
        });
}

void HTTPSSetupSheet::openHTTPS() {
    const auto https = address();
    // The order matters: the browser is asked only after the address and the checks have passed.
    // accept() closes the sheet without going through the guard in reject().
    if (https && httpsReady(checks_) && seams_.openURL(*https)) {
        accept();
        return;
    }
    error_ = onThisPlatform(httpsOpenFailed);
    sync();
}

} // namespace fenmarl
