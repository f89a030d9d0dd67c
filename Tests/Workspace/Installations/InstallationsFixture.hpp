/*
 * Lets page tests put installations straight into a model, with no discovery run, and freeze the
 * model while it is busy. makeModelWith() comes first, since publish() and the hold and finish
 * helpers all work on the model it builds. holdOperation() and holdScan() each leave one facade
 * call unanswered, so a test can look at the page in between, and releaseOperation() and
 * finishScan() answer that call and wait for the model to settle. dress() and saveScreenshot()
 * serve the tests that write images.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QWidget>

#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"
#include "Model/ModelFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {

// A Homebrew keg as the tables list it, with a controllable service in `state` unless `service`
// is false.
inline Installation keg(Component component, const std::string& formula, const std::string& version,
                        std::optional<ServiceState> state = ServiceState::stopped, bool canControl = true) {
    Installation installation{.component = component,
                              .formula = formula,
                              .providerID = "/opt/homebrew",
                              .providerName = "Homebrew",
                              .architecture = "arm64",
                              .version = version,
                              .brew = Brew{"/opt/homebrew/bin/brew", "/opt/homebrew", "arm64"}};
    // With std::nullopt the installation has no service at all, which differs from a stopped one.
    // A keg "nginx" with a state gets the label "homebrew.mxcl.nginx".
    if (state) {
        installation.service = Service{.label = "homebrew.mxcl." + formula,
                                       .state = *state,
                                       .policy = StartupPolicy::login,
                                       .canControl = canControl};
    }
    return installation;
}

class InstallationsFixture : public ModelFixture {
protected:
    WorkspaceModel& makeModelWith(std::vector<Installation> installed, uid_t user = ordinaryUser) {
        makeModel(user);
        publish(std::move(installed));
        return model();
    }

    // Replaces the whole discovery result rather than adding to it, so publish({}) leaves the
    // model with no installations.
    void publish(std::vector<Installation> installed) {
        Snapshot snapshot;
        snapshot.installed = std::move(installed);
        snapshot.checkedAt = now;
        WorkspaceModelTesting::replaceDiscovery(model(), std::move(snapshot));
    }

    // Holds an operation until `release` answers the facade call it waits in.
    void holdOperation() {
        // The lambda holds its own copy of the shared pointer, so the operation keeps its facade
        // even if the fixture's member is replaced.
        WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                     [facade = facade](const OperationContext&) {
                                         return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                     });
    }
    void releaseOperation() {
        // Takes the call that holdOperation() left pending, so the two have to be used as a pair.
        facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("php: /opt/homebrew/bin/php", true));
        waitUntilIdle();
    }

    // Starts a service-status refresh that waits in the facade until `finishScan`.
    void holdScan() {
        model().refreshServiceStatus();
    }
    // By default the scan ends with an empty snapshot, one without installations.
    void finishScan(Snapshot snapshot = {}) {
        facade->discoverCalls.next()->resolve(std::move(snapshot));
        waitFor([this] { return !model().scanning(); }, "the scan to end");
    }

    // The brand artwork and a scheme on a top-level widget, as the window gives its views.
    static void dress(QWidget& window, ColorScheme scheme) {
        // Loaded once per test process and shared by each dressed window.
        static const auto artwork =
            std::make_shared<const BrandArtwork>(BrandArtwork::load(QStringLiteral(FENMARL_BRAND_ICONS_DIR)));
        ViewEnvironment environment;
        environment.brandArtwork = artwork;
        setViewEnvironment(window, environment);
        window.setPalette(schemePalette(scheme));
        // Makes the window paint the palette's background itself, so it shows in the grabbed
        // image.
        window.setAutoFillBackground(true);
    }

    static void saveScreenshot(QWidget& widget, const QString& name) {
        QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
        widget.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    }

    WorkspaceViewState state;
};

} // namespace fenmarl::testing
