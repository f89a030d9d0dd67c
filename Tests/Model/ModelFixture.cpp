/*
 * Builds a WorkspaceModel on the fake facade with a fixed clock and user, and records the
 * addresses and paths it opens instead of opening them. Tests then drive it through the event
 * loop.
 */
#include "Model/ModelFixture.hpp"

namespace fenmarl::testing {

ModelFixture::ModelFixture() = default;

ModelFixture::~ModelFixture() {
    // Releases blocked workers first, since the model's destructor joins them. The model goes
    // next, while the members its callbacks use still exist.
    facade->close();
    model_.reset();
}

// A second call replaces the model, so references from the first become invalid.
WorkspaceModel& ModelFixture::makeModel(uid_t user) {
    WorkspaceServices services{
        .facade = facade,
        .store = store,
        .now = [this] { return now; },
        .userID = user,
        .openURL =
            [this](const std::string& address) {
                opened.push_back(address);
                return acceptsURLs;
            },
        .revealPath = [this](const std::string& path) { revealedPaths.push_back(path); },
        .openPath = [this](const std::string& path) { openedPaths.push_back(path); },
        .openLoginItems =
            [this] {
                ++loginItemsOpened;
                return opensLoginItems;
            },
    };
    model_ = std::make_unique<WorkspaceModel>(std::move(services));
    return *model_;
}

// A timeout is recorded as a non-fatal failure, so the test carries on after it.
void ModelFixture::waitFor(const std::function<bool()>& condition, const std::string& what) {
    if (!runEventsUntil(condition)) {
        ADD_FAILURE() << "timed out waiting for " << what;
    }
}

void ModelFixture::waitUntilIdle() {
    waitFor([this] { return !model_->operation().has_value(); }, "the operation to end");
}

} // namespace fenmarl::testing
