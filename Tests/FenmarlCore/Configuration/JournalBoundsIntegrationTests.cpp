// What the journal's recovery may act on, under Debian's nginx and curl: entries that name files
// outside the folders a change of ours writes (written by hand, by another program or through a link)
// are reported and left alone, and nothing a start finds on disk ends it with an exception.

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"

#include "Support/Eventually.hpp"
#include "Support/NginxSiteFixture.hpp"
#include "Support/ServedVersion.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/StartUpRecovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::readFile;
using testing::withVersion;
using testing::writeFile;

class JournalBounds : public ::testing::Test, public testing::NginxSiteFixture {
public:
    void SetUp() override {
        if (!nginxAndCurlInstalled()) {
            GTEST_SKIP() << "Debian's nginx and curl are needed.";
        }
        startSite();
        block = withVersion(configuration.serverBlock(site, fastCGIEndpoint), "previous");
        FileImage::write(block, sitePath(), std::nullopt, 0644);
        reload()();
        ASSERT_TRUE(eventually([&] { return served() == "previous"; }));
        registerSite();
    }

    std::string served() const { return testing::servedVersion(site.hostname, site.httpPort); }

    std::vector<std::string> startUp(const ProjectConfiguration& service) const {
        return testing::recoverAtStartUp(service, {context(), reload(), nginxPID}, folder / "home");
    }

    // An open entry of the site as a change of ours writes it.
    ConfigurationRecovery entry(JournalChange change) const {
        ConfigurationRecovery made;
        made.id = Uuid::random();
        made.path = sitePath();
        made.basePath = nginx->configuration();
        made.description = change == JournalChange::removal ? "Remove the project-owned server block."
                                                            : "Replace the project-owned server block.";
        made.state = "Prepared";
        made.created = std::chrono::system_clock::now();
        made.change = change;
        made.project = site.id;
        made.open = true;
        return made;
    }

    // The same for a site no longer registered, whose block is still in the servers folder: a change of it
    // cannot be finished, only undone.
    ConfigurationRecovery unregisteredEntry(JournalChange change, const std::string& bytes) const {
        ConfigurationRecovery made = entry(change);
        made.project = Uuid::random();
        made.path = nginx->serversDirectory() + "/fenmarl-works-" + made.project->lowercaseText() + ".conf";
        writeFile(made.path, bytes);
        made.candidateDigest = candidateDigest(bytes);
        return made;
    }

    // Every file under the folders no change of ours may touch, and the site's own files, with their bytes.
    std::map<std::string, std::string> untouchable() const {
        std::map<std::string, std::string> files;
        for (const std::string& place : {folder / "outside", folder / "shop", nginx->serversDirectory()}) {
            for (const auto& item : fs::recursive_directory_iterator(place)) {
                if (item.is_regular_file()) {
                    files[item.path().string()] = readFile(item.path().string());
                }
            }
        }
        return files;
    }

    std::string block;
};

// Entries written with the project's own writer into the state folder, each naming a file outside the
// servers folder or the state's backups, directly or through a link. Their changes would overwrite,
// delete or move that file; they are named and left alone, and the site goes on being served.
TEST_F(JournalBounds, AnEntryNamingAFileOutsideItsFoldersIsReportedAndLeftAlone) {
    const std::string outside = folder / "outside";
    const std::string servers = nginx->serversDirectory();
    const struct {
        const char* name;
        std::function<ConfigurationRecovery(const JournalBounds&)> craft;
        std::function<std::string(const ConfigurationRecovery&)> named; // the path the line names
    } cases[] = {
        {"a site file outside, overwritten by its undo",
         [&](const JournalBounds& test) {
             ConfigurationRecovery made = test.entry(JournalChange::apply);
             made.path = outside + "/victim.conf";
             made.backup = test.store().backup("backup bytes\n", "victim.conf");
             made.candidateDigest = candidateDigest(readFile(made.path));
             made.project = Uuid::random(); // no longer registered: the change is undone
             return made;
         },
         [](const ConfigurationRecovery& made) { return made.path; }},
        {"a site file outside through a linked folder in servers",
         [&](const JournalBounds& test) {
             ConfigurationRecovery made = test.entry(JournalChange::apply);
             // Hidden, so that Nginx's include of the servers folder does not read the folder as a file.
             fs::create_directory_symlink(outside, servers + "/.elsewhere");
             made.path = servers + "/.elsewhere/victim.conf";
             made.backup = test.store().backup("backup bytes\n", "victim.conf");
             made.candidateDigest = candidateDigest(readFile(made.path));
             made.project = Uuid::random();
             return made;
         },
         [](const ConfigurationRecovery& made) { return made.path; }},
        {"a site file outside, deleted by its undo",
         [&](const JournalBounds& test) {
             ConfigurationRecovery made = test.entry(JournalChange::apply);
             made.path = outside + "/doomed";
             made.candidateDigest = candidateDigest(readFile(made.path));
             made.project = Uuid::random();
             return made;
         },
         [](const ConfigurationRecovery& made) { return made.path; }},
        {"a site file climbing out of servers",
         [&](const JournalBounds& test) {
             ConfigurationRecovery made = test.entry(JournalChange::apply);
             made.path = servers + "/../" + fs::relative(outside, test.nginx->prefix()).string() + "/doomed";
             made.candidateDigest = candidateDigest(readFile(made.path));
             made.project = Uuid::random();
             return made;
         },
         [](const ConfigurationRecovery& made) { return made.path; }},
        {"an aside copy outside, moved into the site's folder",
         [&](const JournalBounds& test) {
             ConfigurationRecovery made = test.entry(JournalChange::removal);
             made.path = test.site.documentRoot + "/moved.php";
             made.stagedPath = outside + "/third";
             made.backup = test.store().backup(readFile(*made.stagedPath), "third");
             return made;
         },
         [](const ConfigurationRecovery& made) { return made.path; }},
        {"an aside copy outside, deleted once the removal is finished",
         [&](const JournalBounds& test) {
             ConfigurationRecovery made = test.entry(JournalChange::removal);
             made.project = Uuid::random(); // no longer registered: the removal is finished
             made.path = test.nginx->serversDirectory() + "/fenmarl-works-" + made.project->lowercaseText() + ".conf";
             made.stagedPath = outside + "/third";
             made.backup = test.store().backup(readFile(*made.stagedPath), "third");
             return made;
         },
         [](const ConfigurationRecovery& made) { return *made.stagedPath; }},
        {"a backup outside, restored over a block in servers",
         [&](const JournalBounds& test) {
             ConfigurationRecovery made = test.unregisteredEntry(JournalChange::apply, "server {}\n");
             made.backup = outside + "/secret";
             return made;
         },
         [](const ConfigurationRecovery& made) { return *made.backup; }},
        {"a backup that is a link to a file outside",
         [&](const JournalBounds& test) {
             ConfigurationRecovery made = test.unregisteredEntry(JournalChange::apply, "server {}\n");
             made.backup = test.store().directory + "/Backups/linked";
             fs::create_directories(test.store().directory + "/Backups");
             fs::create_symlink(outside + "/secret", *made.backup);
             return made;
         },
         [](const ConfigurationRecovery& made) { return *made.backup; }},
        {"a site's server block that is a link to a file outside",
         [&](const JournalBounds& test) {
             ConfigurationRecovery made = test.entry(JournalChange::apply);
             writeFile(outside + "/block.conf", test.block);
             fs::remove(test.sitePath());
             fs::create_symlink(outside + "/block.conf", test.sitePath());
             made.backup = test.store().backup("backup bytes\n", "block.conf");
             made.candidateDigest = candidateDigest(test.block);
             return made;
         },
         [](const ConfigurationRecovery& made) { return made.path; }},
    };
    ProjectConfiguration quick = configuration;
    // A removal that would wait for the site's block, still served, to go quiet does not wait long.
    quick.pause = [](std::chrono::milliseconds) {};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(store().directory);
        fs::remove_all(outside);
        fs::remove(sitePath());
        FileImage::write(block, sitePath(), std::nullopt, 0644);
        for (const auto& item : fs::directory_iterator(servers)) {
            if (item.path() != sitePath()) {
                fs::remove(item.path());
            }
        }
        fs::create_directories(outside);
        writeFile(outside + "/victim.conf", "server { listen 127.0.0.1:1; }\n");
        writeFile(outside + "/doomed", "a file of the user's\n");
        writeFile(outside + "/third", "another file of the user's\n");
        writeFile(outside + "/secret", "server_tokens off;\n");
        const ConfigurationRecovery crafted = each.craft(*this);
        saveConfigurationRecovery(store(), crafted);
        const std::map<std::string, std::string> before = untouchable();
        const bool blockIsLink = fs::is_symlink(sitePath());

        std::vector<std::string> lines;
        ASSERT_NO_THROW(lines = startUp(quick));

        const std::string line = "An interrupted change names a file outside the folders it may change, so it was "
                                 "left alone: " +
                                 crafted.description + " " + each.named(crafted) + " Journal " + crafted.id.text() +
                                 ".";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << testing::activityText(lines);
        EXPECT_EQ(untouchable(), before) << "a file outside the change's folders was touched";
        EXPECT_EQ(fs::is_symlink(sitePath()), blockIsLink);
        if (!blockIsLink) {
            EXPECT_EQ(readFile(sitePath()), block);
        }
        EXPECT_EQ(served(), "previous");
        const std::vector<ConfigurationRecovery> entries =
            testing::journalEntries(store().directory + "/Configuration Journal");
        ASSERT_EQ(entries.size(), 1U);
        EXPECT_EQ(entries.front().state, crafted.state) << "the entry is left as it was";
        ASSERT_NO_THROW(lines = startUp(quick)) << "and so is every start after it";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << testing::activityText(lines);
    }
}

} // namespace
} // namespace fenmarl
