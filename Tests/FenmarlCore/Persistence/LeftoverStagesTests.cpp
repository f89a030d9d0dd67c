// Which leftover files are stages of ours: only the reserved names, exactly, and only plain files of
// this user.

#include "FenmarlCore/Persistence/LeftoverStages.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::TemporaryDirectory;
using testing::writeFile;

constexpr const char* id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

TEST(LeftoverStages, RemovesOnlyPlainFilesWithAReservedName) {
    const TemporaryDirectory folder;
    const std::string first = folder / "servers";
    const std::string second = folder / "state";
    fs::create_directories(first);
    fs::create_directories(second);
    const std::string uuid = id;
    const std::vector<std::string> stages{".fenmarl-works-" + uuid, ".fenmarl-works-candidate-" + uuid,
                                          ".fenmarl-works-base-" + uuid, ".fenmarl-works-nginx-" + uuid};
    const std::vector<std::string> kept{
        ".fenmarl-works-removal-" + uuid,                         // an aside copy: the journal's to settle
        ".fenmarl-works-candidate-e621e1f8-c36c-495a-93fc-0c247a3e6e5f", // not the case we write
        ".fenmarl-works-" + uuid + ".json",                       // longer than a stage name
        ".fenmarl-works-candidate-" + uuid.substr(1),              // shorter
        ".fenmarl-works-starter-" + uuid,                          // a starter's staging, not a file stage
        "fenmarl-works-" + uuid,                                   // not hidden
        "fenmarl-works-e621e1f8-c36c-495a-93fc-0c247a3e6e5f.conf",  // a site's block
        "preferences.json",
    };
    for (const std::string& name : stages) {
        EXPECT_TRUE(isReservedStageName(name)) << name;
        writeFile(first + "/" + name, "staged");
    }
    for (const std::string& name : kept) {
        EXPECT_FALSE(isReservedStageName(name)) << name;
        writeFile(first + "/" + name, "kept");
    }
    // Reserved names that are no plain file of ours stay as well: a link, a folder, a second link.
    const std::string link = ".fenmarl-works-1" + uuid.substr(1);
    const std::string directory = ".fenmarl-works-2" + uuid.substr(1);
    const std::string hardLinked = ".fenmarl-works-3" + uuid.substr(1);
    fs::create_symlink(first + "/preferences.json", second + "/" + link);
    fs::create_directory(second + "/" + directory);
    fs::create_hard_link(first + "/preferences.json", second + "/" + hardLinked);
    writeFile(second + "/.fenmarl-works-4" + uuid.substr(1), "staged");

    const std::vector<std::string> removed = removeLeftoverStages({first, second, folder / "missing"});

    std::set<std::string> expectedRemoved;
    for (const std::string& name : stages) {
        expectedRemoved.insert(first + "/" + name);
    }
    expectedRemoved.insert(second + "/.fenmarl-works-4" + uuid.substr(1));
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), expectedRemoved);
    EXPECT_EQ(namesIn(first), std::set<std::string>(kept.begin(), kept.end()));
    EXPECT_EQ(namesIn(second), (std::set<std::string>{link, directory, hardLinked}));
}

} // namespace
} // namespace fenmarl
