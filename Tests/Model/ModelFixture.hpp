#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "Model/EventLoop.hpp"
#include "Model/FakeWorkspaceFacade.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {

// The model's private runner, for tests that drive it with actions of their own.
struct WorkspaceModelTesting {
    static void begin(WorkspaceModel& model, std::string title, bool mutation, bool rediscover,
                      std::function<void()> onSuccess, std::function<void(const std::string&)> onFailure,
                      OperationAction action) {
        model.begin(std::move(title), mutation, rediscover, std::move(onSuccess), std::move(onFailure),
                    std::move(action));
    }
    static void replaceDiscovery(WorkspaceModel& model, Snapshot snapshot) {
        model.replaceDiscovery(std::move(snapshot));
    }
    // Publishes a service log excerpt and its label as a log read does, or either of them absent.
    static void setLog(WorkspaceModel& model, std::optional<std::string> text, std::optional<std::string> source) {
        model.publish(model.logSource_, std::move(source), &WorkspaceModel::logSourceChanged);
        model.publish(model.logText_, std::move(text), &WorkspaceModel::logTextChanged);
    }
    // Replaces the registered sites in memory, as a site use case does after saving them.
    static void setProjects(WorkspaceModel& model, std::vector<Project> projects) {
        Preferences preferences = model.preferences();
        preferences.projects = std::move(projects);
        model.publish(model.preferences_, std::move(preferences), &WorkspaceModel::preferencesChanged);
    }
};

namespace testing {

// A model on the scripted facade and the real state store in a temporary state folder, for an
// ordinary account (uid 501) and a fixed clock. `makeModel` builds it (after the test wrote the
// preferences file it wants); the fake is closed before the model goes, so no worker stays blocked.
class ModelFixture : public ::testing::Test {
protected:
    static constexpr uid_t ordinaryUser = 501;

    ModelFixture();
    ~ModelFixture() override;

    WorkspaceModel& makeModel(uid_t user = ordinaryUser);
    WorkspaceModel& model() { return *model_; }
    // Destroys the model now, joining its workers (the fake stays open).
    void destroyModel() { model_.reset(); }
    // Runs events until `condition` holds; fails the test when it does not within 10 seconds.
    void waitFor(const std::function<bool()>& condition, const std::string& what);
    // Runs events until no operation runs.
    void waitUntilIdle();

    TemporaryDirectory state;
    std::shared_ptr<FakeWorkspaceFacade> facade = std::make_shared<FakeWorkspaceFacade>();
    StateStore store{state.path()};
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(480000));
    // Every address the model handed to the browser, and whether the browser takes them.
    std::vector<std::string> opened;
    bool acceptsURLs = true;
    // Every path handed to the desktop's file viewer (revealed) or to its default application (opened).
    std::vector<std::string> revealedPaths;
    std::vector<std::string> openedPaths;
    // How often the page where helpers wait for approval was asked for, and whether it opens.
    int loginItemsOpened = 0;
    bool opensLoginItems = true;

private:
    std::unique_ptr<WorkspaceModel> model_;
};

} // namespace testing
} // namespace fenmarl
