// A journal on a full disk: the state folder on a small tmpfs of the root stage's own mount namespace,
// which fills up while an apply runs under Debian's nginx. The entry the restore could not close is
// settled by the next start once there is room again.

#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/ScratchVolume.hpp"
#include "Support/ServedVersion.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/StartUpRecovery.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::NginxServer;
using testing::ScratchVolume;
using testing::withVersion;

constexpr const char* endpoint = "127.0.0.1:9000";
constexpr const char* curlProgram = "/usr/bin/curl";
constexpr std::size_t freeBytes = 16 * 1024;

// Bytes the file system at `path` still gives its users.
std::size_t available(const std::string& path) {
    struct statvfs status {};
    return ::statvfs(path.c_str(), &status) == 0 ? status.f_bavail * status.f_frsize : 0;
}

// Writes `path` until the file system refuses more, or until only `leaving` bytes are free.
void fill(const std::string& path, std::size_t leaving) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (available(fs::path(path).parent_path().string()) > leaving &&
           ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
    }
    ::close(fd);
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !ScratchVolume::privateMountNamespace()) {
            GTEST_SKIP() << "Runs as root inside the private namespaces of the root stage.";
        }
        if (!NginxServer::installed() || ::access(curlProgram, X_OK) != 0) {
            GTEST_SKIP() << "Debian's nginx and curl are needed.";
        }
        volume = ScratchVolume::tmpfs(256 * 1024);
        configuration = std::make_unique<ProjectConfiguration>(runner, StateStore(volume->path() + "/state"));
        nginx = std::make_unique<NginxServer>();
        fs::create_directories(folder / "shop/public");
        site = Project::make("Shop", fs::canonical(folder / "shop"), fs::canonical(folder / "shop/public"),
                             "shop.test", testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
        FileImage::write(withVersion(configuration->serverBlock(site, endpoint), "previous"), sitePath(), std::nullopt,
                         0644);
        reload()();
        ASSERT_TRUE(eventually([&] { return version() == "previous"; }));
        Preferences preferences;
        preferences.projects = {site};
        configuration->store.save(preferences);
    }

    NginxContext context() const { return testing::contextOf(*nginx); }
    ProjectConfiguration::ReloadAction reload() const {
        const NginxServer* server = nginx.get();
        return [server] { testing::reloadAndSettle(*server); };
    }
    std::string sitePath() const { return nginx->serversDirectory() + "/" + siteFileName(site); }
    std::string journalFolder() const { return configuration->store.directory + "/Configuration Journal"; }

    // What Nginx answers at the site's registered port.
    std::string version() const { return testing::servedVersion(site.hostname, site.httpPort); }

    testing::TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    std::unique_ptr<ScratchVolume> volume;
    std::unique_ptr<ProjectConfiguration> configuration;
    std::unique_ptr<NginxServer> nginx;
    Project site;
};

TEST_F(FullDisk, AnEntryTheRestoreCouldNotCloseIsSettledByTheNextStartOnceThereIsRoom) {
    const std::string filler = volume->path() + "/filler";
    fill(filler, freeBytes);
    ASSERT_LE(available(volume->path()), freeBytes + 4096);
    ASSERT_GE(available(volume->path()), 2 * 4096U) << "room for the backup and the first journal save";
    // The disk fills up for good once the change is live, so the success state cannot be written.
    ProjectConfiguration filling = *configuration;
    filling.observer = [&](TransactionStep step) {
        if (step == TransactionStep::journalApplied) {
            fill(filler, 0);
        }
    };
    const ConfigurationDraft draft = filling.draft(site, context(), endpoint);

    const std::string failure = testing::messageOf([&] {
        filling.apply(withVersion(draft.generated, "next"), draft, context(),
                      testing::pidFromFile(nginx->prefix() + "/nginx.pid"), reload(), {});
    });

    EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
    EXPECT_EQ(version(), "previous") << "the restore ran";
    std::vector<ConfigurationRecovery> entries = testing::journalEntries(journalFolder());
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries.front().state, "Prepared") << "the restore's state could not be written";
    EXPECT_TRUE(entries.front().open);

    // The next start, with the disk still full, cannot close the entry and says so; it stays open.
    const RecoveryServer server{context(), reload(), testing::pidFromFile(nginx->prefix() + "/nginx.pid")};
    const auto startUp = [&] { return testing::recoverAtStartUp(*configuration, server, folder / "home"); };
    std::vector<std::string> lines = startUp();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines.front().starts_with("An interrupted change could not be settled: ")) << lines.front();
    EXPECT_TRUE(testing::journalEntries(journalFolder()).front().open);

    fs::remove(filler);
    lines = startUp();

    EXPECT_EQ(lines, std::vector<std::string>{"Undid an interrupted change: Replace the project-owned server block. "
                                              "Journal " + entries.front().id.text() + "."});
    entries = testing::journalEntries(journalFolder());
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_FALSE(entries.front().open);
    EXPECT_EQ(entries.front().state, restoredAfterInterruption);
    // The registration, the live file and what Nginx serves at the registered port agree again.
    const std::vector<Project> projects = configuration->store.load().projects;
    ASSERT_EQ(projects.size(), 1U);
    EXPECT_EQ(projects.front().httpPort, site.httpPort);
    EXPECT_EQ(version(), "previous");
    EXPECT_EQ(testing::readFile(sitePath()), testing::readFile(*entries.front().backup));
    for (const std::string& place : {nginx->serversDirectory(), configuration->store.directory, journalFolder()}) {
        for (const auto& item : fs::directory_iterator(place)) {
            EXPECT_FALSE(item.path().filename().string().starts_with(".fenmarl-works-")) << item.path();
        }
    }
}

} // namespace
} // namespace fenmarl
