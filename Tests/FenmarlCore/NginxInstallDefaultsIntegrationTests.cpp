// The listener defaults of a freshly installed nginx keg of the brew stand-in (Debian's nginx with the
// keg's own main file), checked by that nginx through the service's own options.

#include "FenmarlCore/NginxInstallDefaults.hpp"

#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/NginxServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::HomebrewFixture;
using testing::messageOf;
using testing::NginxServer;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// The whole line, with its exact spacing and newline. SetUp asserts that the installed file
// contains it, and a replacement has to bring its own newline or the next directive would join the
// line.
constexpr const char* kegListen = "        listen       8080;\n";

// Replaces only the first occurrence. A missing `from` throws instead of returning the text
// unchanged, so a keg file with other wording stops the test rather than letting it run on an
// unedited configuration.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::runtime_error("no \"" + from + "\" in the keg's configuration");
    }
    return text.replace(at, from.size(), to);
}

// Sorted, since directory_iterator promises no order and the lists are compared with ==. A folder
// that does not exist gives an empty list, so a backups folder that was never created counts as
// holding no backup.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FreshNginxKeg : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the tests may rely on an
    // installed keg, a context for the right file and the original text.
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is not installed on this machine.";
        }
        // Before the install the main file would be new; afterwards it exists.
        ASSERT_EQ(NginxInstallDefaults::freshConfiguration(brew), homebrew.nginxConfiguration());
        homebrew.install({"nginx"});
        ASSERT_EQ(NginxInstallDefaults::freshConfiguration(brew), std::nullopt);
        // Homebrew's own service definition of the formula.
        context = nginxContext(runner, binary, brew, {binary, "-g", "daemon off;"});
        // apply is later called with both this path and this context, and it refuses a path that
        // is not the context's own file.
        ASSERT_EQ(context.configuration, configuration);
        original = readFile(configuration);
        ASSERT_NE(original.find(kegListen), std::string::npos) << original;
        // Taken after the install and before any apply, so a staged copy left behind would show up
        // as an extra name.
        etcBefore = namesIn(etcNginx);
    }

    // The main file is back to `image` exactly, nothing stays beside it and nothing was backed up.
    void expectUntouched(const FileImage& image) const {
        // read gives an optional, so a file that has vanished compares unequal to the image
        // instead of passing.
        EXPECT_EQ(FileImage::read(configuration), image);
        EXPECT_EQ(namesIn(etcNginx), etcBefore);
        EXPECT_EQ(namesIn(backups), std::vector<std::string>{});
    }

    // Members are built in this order and the ones below take their paths from root, so it has to
    // stay first. Being first it is also destroyed last, after everything that works inside the
    // folder.
    TemporaryDirectory root;
    HomebrewFixture homebrew{root.path()};
    CommandRunner runner{root.path(), PlatformPaths::linux(root.path())};
    Brew brew{homebrew.brewPath(), homebrew.prefix(), "arm64"};
    std::string binary = homebrew.prefix() + "/opt/nginx/bin/nginx";
    std::string configuration = homebrew.nginxConfiguration();
    std::string etcNginx = homebrew.prefix() + "/etc/nginx";
    // Lies below the folder handed to StateStore, which is where the backup made by apply is
    // expected.
    std::string backups = root / "state/Backups";
    NginxInstallDefaults defaults{runner, StateStore(root / "state")};
    NginxContext context;
    std::string original;
    std::vector<std::string> etcBefore;
};

TEST_F(FreshNginxKeg, MovesTheDefaultListenerToLoopbackAndKeepsTheOldFileInTheBackups) {
    const int port = testing::freeLoopbackPort();
    // Read before apply, because mode and owner can only be compared with the old file while it is
    // still in place.
    const std::optional<FileImage> before = FileImage::read(configuration);

    const std::optional<std::string> backup = defaults.apply(configuration, context, port);

    // Built from the original text with one line exchanged, so the comparison also proves that
    // every other byte survived the rewrite.
    const std::string expected =
        replaced(original, kegListen, "        listen       127.0.0.1:" + std::to_string(port) + ";\n");
    EXPECT_EQ(readFile(configuration), expected);
    const std::optional<FileImage> after = FileImage::read(configuration);
    // Both optionals are dereferenced below, so an absent image has to end the test here.
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->mode, before->mode);
    EXPECT_EQ(after->owner, before->owner);
    ASSERT_TRUE(backup);
    EXPECT_EQ(fs::path(*backup).parent_path(), fs::path(backups));
    // regex_match has to cover the whole name: uppercase hex groups of 8-4-4-4-12 digits, a
    // hyphen, then the original file name. The varying front part lets several backups of
    // nginx.conf share one folder.
    EXPECT_TRUE(
        std::regex_match(fs::path(*backup).filename().string(),
                         std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-nginx\\.conf")))
        << *backup;
    EXPECT_EQ(readFile(*backup), original);
    EXPECT_EQ(namesIn(backups).size(), 1u);
    EXPECT_EQ(namesIn(etcNginx), etcBefore) << "the staged copy is gone";

    // Run again: the listener is already the wanted one, so Nginx checks the installed file and
    // nothing is written.
    const std::optional<FileImage> moved = FileImage::read(configuration);
    // An empty result means that no backup was made. The image taken just before and the backup
    // count of one confirm that the second run is a no-op.
    EXPECT_EQ(defaults.apply(configuration, context, port), std::nullopt);
    EXPECT_EQ(FileImage::read(configuration), moved);
    EXPECT_EQ(namesIn(backups).size(), 1u);

    // Another port now finds no default listener to move.
    EXPECT_EQ(messageOf([&] { defaults.apply(configuration, context, port == 18080 ? 18081 : 18080); }),
              "Review Nginx’s installed listen directive in Config before changing its address.");
    EXPECT_EQ(FileImage::read(configuration), moved);
}

TEST_F(FreshNginxKeg, KeepsTheTrailingCommentAndTheRewrittenFileServesOnTheNewListener) {
    const int port = testing::freeLoopbackPort();
    // The comment follows the semicolon after three spaces. The expected text keeps both, so only
    // the value between `listen` and the semicolon may change.
    writeFile(configuration, replaced(original, kegListen, "        listen       8080;   # the keg's default\n"));

    ASSERT_TRUE(defaults.apply(configuration, context, port));

    EXPECT_EQ(readFile(configuration),
              replaced(original, kegListen,
                       "        listen       127.0.0.1:" + std::to_string(port) + ";   # the keg's default\n"));
    // With the daemon off nginx stays in the foreground, so the process started here is the server
    // itself. It is a local, hence gone before the fixture removes the folder with its files and
    // output.
    testing::ServerProcess server(binary, {"-g", "daemon off;"}, root / "nginx.out");
    server.waitUntil([&] { return testing::acceptsTCP("127.0.0.1", port); }, "nginx on the moved listener",
                     [&] { return testing::readFileOrEmpty(root / "nginx.out"); });
}

TEST_F(FreshNginxKeg, RefusesAMainFileThatIsNotTheUntouchedDefaultAndLeavesItByteForByte) {
    // This sentence covers the count of server blocks and listen directives and the server name;
    // the next one covers a single listen directive whose value or form is not the default.
    const std::string serverSentence =
        "Review the installed Nginx server block in Config before changing its listeners.";
    const std::string listenSentence =
        "Review Nginx’s installed listen directive in Config before changing its address.";
    // Serves as an anchor: the second server block is inserted in front of this line, which puts
    // it inside the http block and after the first server.
    const std::string lastInclude = "    include servers/*;\n";
    // Each case makes one change to the original. In patternMatchesTwice the return text spans
    // lines and contains `listen 8080;` on a line of its own, so there is one real directive but
    // two lines that look like it.
    const struct {
        const char* name;
        std::string text;
        std::string sentence;
    } cases[] = {
        {"twoServers",
         replaced(original, lastInclude, "    server {\n        listen 127.0.0.1:9;\n    }\n" + lastInclude),
         serverSentence},
        {"secondListen", replaced(original, kegListen, std::string(kegListen) + "        listen       8443;\n"),
         serverSentence},
        {"otherServerName", replaced(original, "server_name  localhost;", "server_name  example.test;"),
         serverSentence},
        {"otherListen", replaced(original, kegListen, "        listen       80;\n"), listenSentence},
        {"defaultServer", replaced(original, kegListen, "        listen       8080 default_server;\n"), listenSentence},
        {"patternMatchesTwice",
         replaced(original, "            root   html;\n",
                  "            root   html;\n            return 200 \"\n"
                  "listen 8080;\n\";\n"),
         listenSentence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the complete file, so the cases share one installed keg without
        // depending on their order.
        writeFile(configuration, c.text);
        // Read after the write, so the image describes this case's file and not the installed one.
        const std::optional<FileImage> image = FileImage::read(configuration);
        ASSERT_TRUE(image);

        EXPECT_EQ(messageOf([&] { defaults.apply(configuration, context, 18080); }), c.sentence);
        expectUntouched(*image);
    }
}

TEST_F(FreshNginxKeg, LeavesTheFileAsItWasWhenNginxFindsAnotherListenerOffLoopback) {
    fs::create_directories(etcNginx + "/servers");
    // A listen value without an address binds every address. The main file itself could be moved
    // to loopback, so the refusal comes from the included file alone.
    const std::string wide = writeFile(etcNginx + "/servers/wide.conf", "server {\n    listen 8081;\n}\n");
    // Taken again because creating the servers folder may have added a name; the list from SetUp
    // could then report a leftover that is none.
    etcBefore = namesIn(etcNginx);
    const std::optional<FileImage> image = FileImage::read(configuration);
    ASSERT_TRUE(image);

    // The message quotes the offending directive and its file. The 8080 in its example is fixed
    // text and does not follow the requested port 18080.
    EXPECT_EQ(messageOf([&] { defaults.apply(configuration, context, 18080); }),
              "For local-only startup, change listen 8081 in " + wide +
                  " to an explicit loopback address. For example, use listen 127.0.0.1:8080; or listen [::1]:8080;.");
    expectUntouched(*image);
}

TEST_F(FreshNginxKeg, RefusesAFileChangedWhileNginxChecksTheStagedCopy) {
    // Only a comment is appended, so the file is still valid and its listener still the default.
    // The refusal can therefore come only from noticing that the content changed.
    const std::string changed = original + "# edited meanwhile\n";
    // The observer writes when the nginx binary is called, which is after apply has read the file
    // and before it would replace it. The same state folder is used, so a backup would be seen
    // below.
    const NginxInstallDefaults racing{runner.withObserver([&](const CommandCall& call) {
                                          if (call.executable == binary) {
                                              writeFile(configuration, changed);
                                          }
                                      }),
                                      StateStore(root / "state")};

    EXPECT_EQ(messageOf([&] { racing.apply(configuration, context, 18080); }),
              "The file changed outside Kestrow. Review it again at " + configuration + ".");
    // The outside edit has to survive: apply may neither overwrite it with the candidate nor put
    // the older text back.
    EXPECT_EQ(readFile(configuration), changed);
    EXPECT_EQ(namesIn(etcNginx), etcBefore) << "the staged copy is gone";
    EXPECT_EQ(namesIn(backups), std::vector<std::string>{});
}

} // namespace
} // namespace fenmarl
