/*
 * Checks what the application builds from its command-line arguments. Each case goes through
 * WorkspaceServices::live with the same platform paths; the test then compares the store and user,
 * and reaches through the facade to the stack's store, cache and runner.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Model/WorkspaceServices.hpp"

namespace fenmarl {
namespace {

// The running application's collaborators, as built from its command line.
TEST(WorkspaceServicesTests, TheStateFolderAndBrewCacheComeFromTheCommandLineElseTheDefaults) {
    PlatformPaths paths = PlatformPaths::linux("/nonexistent-platform-root");
    paths.xdgDataHome = "/nonexistent-data";
    // An effective root counts as root even when the real user is another: real 1000 with
    // effective 0 expects 0.
    const uid_t runsAs = ::geteuid() == 0 ? 0 : ::getuid();
    struct Case {
        std::vector<std::string> arguments;
        std::string state;
        std::optional<std::string> cache;
    };
    // The last case gives relative paths, which are not taken: \"state\" falls back to the default
    // folder and \"cache\" to no cache.
    const std::vector<Case> cases{
        {{"/app/FenmarlWorks"}, "/nonexistent-data/Fenmarl Works", std::nullopt},
        {{"/app/FenmarlWorks", "--state-directory", "/srv/state", "--brew-cache", "/srv/cache"},
         "/srv/state",
         "/srv/cache"},
        {{"/app/FenmarlWorks", "--state-directory", "state", "--brew-cache", "cache"},
         "/nonexistent-data/Fenmarl Works",
         std::nullopt},
    };
    for (const Case& c : cases) {
        const WorkspaceServices services = WorkspaceServices::live(c.arguments, paths);
        EXPECT_EQ(services.store.directory, c.state);
        EXPECT_EQ(services.userID, runsAs);
        // The facade is held through its base type; the assertion stops the test before a failed
        // cast is dereferenced.
        const auto* facade = dynamic_cast<const StackFacade*>(services.facade.get());
        ASSERT_NE(facade, nullptr);
        EXPECT_EQ(facade->stack().store, services.store) << "the runner's lock and the stack share one state folder";
        EXPECT_EQ(facade->stack().provider.cache(), c.cache);
        EXPECT_EQ(facade->stack().provider.runner().paths(), paths);
    }
}

} // namespace
} // namespace fenmarl
