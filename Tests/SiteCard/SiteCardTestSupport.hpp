#pragma once

#include <string>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {

// A registered site on `port`, its PHP the 8.3 keg `phpInstalled` describes.
inline Project siteOn(const std::string& name, const std::string& hostname, int port, bool pending) {
    Project project = Project::make(name, "/Users/dev/Sites/" + name, "/Users/dev/Sites/" + name + "/public", hostname,
                                    port, "/opt/homebrew:php@8.3", "/opt/homebrew:nginx");
    project.configurationPending = pending;
    return project;
}

inline Installation phpInstalled() {
    return nativeKeg(Component::php, "php@8.3", "8.3.4", "php");
}

// A control found by name, failing the test when it is missing.
template <typename T> T* control(const QWidget& scope, const char* name) {
    T* found = scope.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Whether the widget shows while its window does (its own flag and its ancestors').
inline bool shown(const QWidget* widget) {
    return widget != nullptr && widget->isVisible();
}

// The model fixture with the site views' shared steps.
class SiteViewFixture : public ModelFixture {
protected:
    // An operation that stays open until the test ends (the fixture closes the fake).
    void holdOperation() {
        WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                     [facade = facade](const OperationContext&) {
                                         return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                     });
        ASSERT_TRUE(model().operation().has_value());
    }
    // The discovery that knows the PHP the sites use.
    void discoverPHP() {
        Snapshot snapshot;
        snapshot.installed = {phpInstalled()};
        WorkspaceModelTesting::replaceDiscovery(model(), snapshot);
    }
};

} // namespace fenmarl::testing
