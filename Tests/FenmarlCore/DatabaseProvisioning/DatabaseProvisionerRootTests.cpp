// Root is refused before the provisioner makes any folder or file or runs any client.

#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

TEST(DatabaseProvisionerAsRoot, IsRefusedBeforeAnyWorkspaceOrClient) {
    // The effective user decides, as it does for the refusal, so an unprivileged run has nothing
    // to test here.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "This test needs root.";
    }
    TemporaryDirectory folder;
    const std::string temporary = folder / "tmp";
    fs::create_directory(temporary);
    PlatformPaths paths = PlatformPaths::linux(folder.path());
    paths.userTemporaryDirectory = temporary;
    const DatabaseProvisioner provisioner(CommandRunner(folder.path(), paths));
    // The script's single effect is a marker file, so the file's absence proves that the client
    // was not started.
    const std::string client = testing::writeScript(folder / "client", "touch '" + (folder / "ran") + "'");
    std::vector<std::string> lines;

    // Both engines are tried because each could have its own path to a client. The requests are
    // otherwise complete, so the user is the sole reason left for refusing them.
    for (const DatabaseEngine engine : {DatabaseEngine::mysql, DatabaseEngine::postgresql}) {
        const DatabaseCreation creation(engine, "site_db", "", "admin", "", "site_user", "secret");
        EXPECT_EQ(testing::messageOf([&] {
                      provisioner.create(creation, client, [&](const std::string& line) { lines.push_back(line); });
                  }),
                  "Use an unprivileged user account to create the database.");
    }
    EXPECT_TRUE(fs::is_empty(temporary));
    EXPECT_FALSE(fs::exists(folder / "ran"));
    // Not even the first progress line, the one about checking the connection, may be reported.
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace fenmarl
