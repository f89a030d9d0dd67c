#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <QImage>
#include <QWidget>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Workspace/Frame/Workspace.hpp"
#include "Model/ModelFixture.hpp"

namespace fenmarl::testing {

// A model on the scripted facade with the site scans answered at once, and helpers that end its
// launch discovery, publish a snapshot and build the workspace around it.
class FrameFixture : public ModelFixture {
protected:
    FrameFixture() {
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    }

    // Runs the launch discovery to its end with `snapshot`.
    void finishLaunch(Snapshot snapshot = {}) {
        if (!snapshot.checkedAt) {
            snapshot.checkedAt = now;
        }
        model().refresh();
        facade->discoverCalls.next()->resolve(std::move(snapshot));
        waitFor([this] { return !model().isDiscoveringAtLaunch() && !model().scanning(); }, "the launch discovery");
    }

    Workspace& makeWorkspace() {
        workspace_ = std::make_unique<Workspace>(model());
        workspace_->resize(1300, 834);
        return *workspace_;
    }
    Workspace& workspace() { return *workspace_; }

    // Writes a PNG of `widget` into the build tree's screenshot folder.
    static void writeScreenshot(QWidget& widget, const std::string& name) {
        const std::filesystem::path folder(FENMARL_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        widget.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    // Ends the workspace before the model it reads.
    void TearDown() override { workspace_.reset(); }

private:
    std::unique_ptr<Workspace> workspace_;
};

} // namespace fenmarl::testing
