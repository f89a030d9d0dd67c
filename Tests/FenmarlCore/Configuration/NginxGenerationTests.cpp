// When the children of an Nginx master prove that a reload took.

#include "FenmarlCore/Configuration/NginxGeneration.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace fenmarl {
namespace {

// A reload counts once there is a child that was not there before and no earlier child still
// carries the plain worker title.
TEST(NginxGeneration, AReloadTookOnlyOnceNewWorkersServeAndEveryOldOneIsLeaving) {
    const std::set<pid_t> before{10, 11};
    const std::string worker = "nginx: worker process";
    // This title begins with the whole plain worker title, so a comparison by prefix would not
    // tell the two apart.
    const std::string leavingWorker = "nginx: worker process is shutting down";
    // A forked child bears its parent's title until it sets its own; its new process ID already
    // counts.
    const std::string forked = "nginx: master process /usr/sbin/nginx -g daemon off;";
    const struct {
        const char* name;
        std::vector<RunningChild> now;
        bool took;
    } cases[] = {
        {"the same workers", {{10, worker}, {11, worker}}, false},
        {"no children (the master is gone)", {}, false},
        {"new workers while an old one still serves", {{10, leavingWorker}, {11, worker}, {20, worker}}, false},
        {"new workers, the old ones shutting down", {{10, leavingWorker}, {11, leavingWorker}, {20, worker}}, true},
        {"new workers, the old ones gone", {{20, worker}, {21, worker}}, true},
        {"new workers, an old one exited but not reaped", {{10, ""}, {20, worker}}, true},
        {"a new worker just forked, still under the master's title", {{20, forked}}, true},
        {"old ones leaving with no new worker", {{10, leavingWorker}}, false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(reloadTook(before, item.now), item.took) << item.name;
    }
}

TEST(NginxGeneration, NoMasterNeverProvesAReload) {
    // Without a master there are no children to compare, and an empty result must not pass for a
    // replaced generation.
    EXPECT_FALSE(NginxGeneration::before(std::nullopt).replaced());
    // Not a process ID at all.
    EXPECT_FALSE(NginxGeneration::before(-1).replaced());
}

} // namespace
} // namespace fenmarl
