// The whole product's scenario as the soak repeats it: first launch and environment setup once, then
// its site steps for one fresh site a round. No pictures: the product road keeps those.
#include <memory>
#include <string>
#include <vector>

#include "Workspace/Frame/DrivenApplication.hpp"
#include "Workspace/Frame/ProductScenario.hpp"
#include "Workspace/Frame/Soak/SoakScenario.hpp"

namespace fenmarl::testing {
namespace {

void addPrefixed(std::vector<std::string>& into, const std::string& prefix, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        into.push_back(prefix + line);
    }
}

class ProductSoakScenario final : public SoakScenario {
public:
    std::vector<std::string> setUp() override {
        std::vector<std::string> problems;
        addPrefixed(problems, "not installed: ", ProductScenario::missingComponents());
        if (!problems.empty()) {
            return problems;
        }
        scenario_ = std::make_unique<ProductScenario>(ScenarioOptions{.driveProgram = KESTROW_DRIVE, .sourceDirectory = FENMARL_SOURCE_DIR});
        addPrefixed(problems, "first launch: ", scenario_->firstLaunch());
        if (problems.empty()) {
            addPrefixed(problems, "environment: ", scenario_->setUpEnvironment());
        }
        return problems;
    }

    std::vector<std::string> siteSteps(const std::string& siteName) override {
        return scenario_->siteSteps(siteName);
    }

    std::vector<std::string> recover() override {
        Driver* kestrow = scenario_->driver();
        if (!kestrow) {
            return {"the application is not running"};
        }
        // A sheet over another closes first; each offers one of these ways out.
        for (int closed = 0; closed < 3 && kestrow->ask("sheet") != "none"; ++closed) {
            for (const char* button : {"Cancel", "CancelReview", "Done"}) {
                if (kestrow->ask(std::string("click ") + button) == "ok") {
                    break;
                }
            }
            kestrow->ask("idle", 60);
        }
        std::vector<std::string> problems = scenario_->removeSite();
        // A round that failed before its site existed leaves nothing to remove.
        std::erase(problems, std::string("no site was added"));
        return problems;
    }

private:
    std::unique_ptr<ProductScenario> scenario_;
};

} // namespace

std::unique_ptr<SoakScenario> makeSoakScenario() {
    return std::make_unique<ProductSoakScenario>();
}

} // namespace fenmarl::testing
