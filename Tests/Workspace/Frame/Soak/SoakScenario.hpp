#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fenmarl::testing {

// What a soak run repeats: the scenario set up once (first launch, environment), then the site
// steps for one fresh site per round. Each returns its problems, one line each; none means passed.
class SoakScenario {
public:
    virtual ~SoakScenario() = default;
    virtual std::vector<std::string> setUp() = 0;
    virtual std::vector<std::string> siteSteps(const std::string& siteName) = 0;
    // After a failed round: closes what the failed step left open and removes its site where it can,
    // so that the next round starts as the first did instead of failing for the last one's sake.
    virtual std::vector<std::string> recover() { return {}; }
};

// The scenario this soak program was built with, its servers real, in a window on a virtual display.
std::unique_ptr<SoakScenario> makeSoakScenario();

} // namespace fenmarl::testing
