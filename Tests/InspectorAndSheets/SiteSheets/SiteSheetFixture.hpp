#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl::testing {

// A model whose discovery holds the kegs a site sheet needs, the site folders in a temporary
// directory, and the helpers the sheets' tests share.
class SiteSheetFixture : public ModelFixture {
protected:
    // Nginx under a controllable, running service with its configuration file: eligible for sites.
    static Installation nginx(const std::string& formula = "nginx", const std::string& version = "1.27.1") {
        Installation keg = withService(nativeKeg(Component::nginx, formula, version, "nginx"),
                                       serviceIn(ServiceState::ready, StartupPolicy::manual));
        keg.service->pid = 4242;
        keg.configuration = {"/opt/homebrew/etc/nginx/nginx.conf"};
        return keg;
    }
    // PHP with its PHP-FPM listener: eligible for sites.
    static Installation php(const std::string& formula = "php", const std::string& version = "8.3.4") {
        Installation keg = withService(nativeKeg(Component::php, formula, version, "php"),
                                       serviceIn(ServiceState::ready, StartupPolicy::manual));
        keg.endpoint = "127.0.0.1:9000";
        return keg;
    }
    static Installation composerKeg() { return nativeKeg(Component::composer, "composer", "2.7.2", "composer"); }

    WorkspaceModel& modelWith(std::vector<Installation> installed, uid_t user = ordinaryUser) {
        makeModel(user);
        discover(std::move(installed));
        return model();
    }
    void discover(std::vector<Installation> installed) {
        WorkspaceModelTesting::replaceDiscovery(model(), Snapshot{.installed = std::move(installed)});
    }

    // A registered-looking site whose folders exist.
    Project site(const std::string& hostname = "shop.test", int port = 18080) {
        std::filesystem::create_directories(folder("shop/public"));
        return Project::make("Shop", folder("shop"), folder("shop/public"), hostname, port, php().id(), nginx().id());
    }

    // The model's services read back as discovered: what a site operation asks before its core call.
    void answerServices() {
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
        facade->currentCalls.answer([](const Installation& installation) { return installation; });
        facade->nginxContextCalls.answer(NginxContext{.binary = "/opt/homebrew/opt/nginx/bin/nginx"});
        facade->fpmContextCalls.answer(
            FPMContext{.configuration = "/opt/homebrew/etc/php/8.3/php-fpm.conf", .endpoint = "127.0.0.1:9000"});
    }

    // Holds an operation open until `release` is called, so the sheet sees a busy model.
    void holdOperation(const std::string& title) {
        WorkspaceModelTesting::begin(model(), title, false, false, {}, {}, [this](const OperationContext&) {
            std::unique_lock lock(holdMutex);
            holdReleased.wait(lock, [this] { return released; });
            return std::string("Done.");
        });
    }
    void release() {
        {
            std::lock_guard lock(holdMutex);
            released = true;
        }
        holdReleased.notify_all();
        waitUntilIdle();
        released = false;
    }

    template <typename Widget = QWidget> static Widget* find(QWidget& root, const char* name) {
        auto* found = root.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QPushButton* button(QWidget& root, const char* name) { return find<QPushButton>(root, name); }
    // Shown as the user would see it: the widget and every ancestor up to `root` visible.
    static bool shown(QWidget& root, const char* name) {
        QWidget* widget = find(root, name);
        return widget != nullptr && widget->isVisibleTo(&root);
    }

    static void screenshot(QWidget& widget, const QString& file) {
        // Pending layout requests first, as the event loop would run them before the next paint.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        QDir().mkpath(FENMARL_SCREENSHOT_DIR);
        widget.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/") + file);
    }

    std::string folder(const std::string& relative) const {
        return (std::filesystem::path(folders.path()) / relative).string();
    }

    TemporaryDirectory folders;

    ~SiteSheetFixture() override {
        // An operation still held would keep a worker waiting past the model's end.
        {
            std::lock_guard lock(holdMutex);
            released = true;
        }
        holdReleased.notify_all();
        facade->close();
        destroyModel();
    }

private:
    std::mutex holdMutex;
    std::condition_variable holdReleased;
    bool released = false;
};

} // namespace fenmarl::testing
