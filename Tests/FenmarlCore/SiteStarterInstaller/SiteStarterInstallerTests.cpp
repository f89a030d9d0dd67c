// The new site folder's name and parent rules, the refusals before anything is built, the Composer
// path check with its staging folder, and the exact ".env" texts of the two Composer starters.

#include "FenmarlCore/SiteStarterInstaller/SiteStarterInstaller.hpp"

#include "FenmarlCore/SiteStarterInstaller/StarterEnvironment.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// Checks the installer's decisions that need no real program, and the texts StarterEnvironment
// produces. Destination rules are tried directly through the static destination(), then again
// through create() with complete site records. Those create() tests use a runner whose observer
// counts program starts; the count must stay at zero while the parent folder shows what was made
// or left. The environment tests call the text functions with fixed input and compare whole
// results, apart from the random key, which is checked by its form.
constexpr const char* nameMessage =
    "Choose an existing parent folder and a new folder name using letters, numbers, ., _, or -.";
// Given for an absolute parent that is missing, is a plain file or has a tab or zero-width
// character in its path. A relative or empty parent gets the name message above instead.
constexpr const char* parentMessage = "Choose an existing parent folder for the new project.";
// Given when a record's folder is not written in its resolved form, or its document root is not
// the "public" folder inside it.
constexpr const char* unavailablePath = "The new project path or public document root is unavailable.";

// The names come in no fixed order, so comparing the result with a list is sound only for folders
// of at most one entry, as here.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(SiteStarterDestination, AcceptsOnlyANewWellFormedFolderUnderAnExistingParent) {
    TemporaryDirectory folder;
    fs::create_directories(folder / "real");
    // Expected results name the real folder even when the link was given, because the parent is
    // resolved before the new name is added.
    fs::create_symlink(folder / "real", folder / "link");
    fs::create_directories(folder / "tab\there");
    fs::create_directories(folder / "zero\u200bwidth");
    writeFile(folder / "file", "x\n");
    fs::create_directories(folder / "real/taken");
    // Points at nothing, so a check that follows links would take the name for free. It must be
    // refused because the link itself occupies the name.
    fs::create_symlink(folder / "nowhere", folder / "real/dangling");
    const std::string real = folder / "real";
    const std::string inUse = "Choose a new folder. This path is already in use or unavailable: ";

    struct Case {
        std::string parent;
        std::string name;
        std::string expected; // the resolved folder, or the refusal
    };
    // The longest name accepted; the case with one more letter, 81 in all, is refused.
    const std::string eighty(80, 'a');
    const std::vector<Case> cases = {
        {real, eighty, real + "/" + eighty},
        {real, "a2.b_c-d", real + "/a2.b_c-d"},
        {real + "/", "site", real + "/site"},
        {folder / "link", "site", real + "/site"},
        {real, eighty + "a", nameMessage},
        {real, "my site", nameMessage},
        {real, "", nameMessage},
        {real, ".hidden", nameMessage},
        {real, "..", nameMessage},
        {real, "-site", nameMessage},
        {real, "_site", nameMessage},
        {real, "site/inner", nameMessage},
        {real, "caf\u00e9", nameMessage},
        {"real", "site", nameMessage},
        {"", "site", nameMessage},
        {folder / "file", "site", parentMessage},
        {folder / "missing", "site", parentMessage},
        {folder / "tab\there", "site", parentMessage},
        {folder / "zero\u200bwidth", "site", parentMessage},
        {real, "taken", inUse + real + "/taken"},
        {real, "dangling", inUse + real + "/dangling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent + " | " + c.name);
        std::string result;
        const std::string message = messageOf([&] { result = SiteStarterInstaller::destination(c.parent, c.name); });
        // A refusal leaves the result empty, so each case compares the one text that applies: the
        // folder on success, the message otherwise.
        EXPECT_EQ(message == "(no error)" ? result : message, c.expected);
    }
}

// A runner that counts every program it is asked to start.
struct CountingRunner {
    // Shared between this object and the observer's copy of the pointer, so runs are counted in
    // one place however often the runner is copied. It is atomic so that counting does not depend
    // on which thread calls the observer.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    CommandRunner make(const TemporaryDirectory& folder) const {
        return CommandRunner(folder / "home", PlatformPaths::linux(folder / "root"))
            .withObserver([runs = runs](const CommandCall&) { ++*runs; });
    }
};

class SiteStarterCreateChecks : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(parent); }

    Project site(const std::string& directory) const {
        return Project::make("Blog", directory, directory + "/public", "blog.test", 18080, "php", "nginx");
    }

    // The program paths need not exist on the machine, since these tests expect a refusal before
    // anything is started. The empty braces pass no line callback.
    std::string create(SiteStarter starter, const Project& project,
                       const std::optional<std::string>& composer = "/usr/bin/composer") const {
        const SiteStarterInstaller installer{counter.make(folder)};
        return messageOf([&] { installer.create(starter, project, "/usr/bin/php", composer, folder / "prefix", {}); });
    }

    TemporaryDirectory folder;
    std::string parent = folder / "sites";
    CountingRunner counter;
};

TEST_F(SiteStarterCreateChecks, RefusesAnUnusableRecordBeforeMakingAnything) {
    fs::create_directories(folder / "real");
    fs::create_symlink(folder / "real", folder / "link");
    // Serves the "folder in use" case and is also the only entry the parent may hold after each
    // refusal.
    fs::create_directories(parent + "/taken");

    struct Case {
        std::string name;
        std::function<Project()> record;
        std::string message;
    };
    // The link and dot-piece cases name usable places, but resolving them gives a different text:
    // "sites/../sites/blog" becomes "sites/blog". The record is refused rather than corrected, so
    // a stored path always equals the folder that would be built. Hostname and port are changed
    // after the record is made, which leaves its other fields valid.
    const std::vector<Case> cases = {
        {"hostname not .test",
         [&] {
             Project p = site(parent + "/blog");
             p.hostname = "blog.example";
             return p;
         },
         "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535."},
        {"document root with $",
         [&] {
             Project p = site(parent + "/bl$og");
             return p;
         },
         "A configuration path contains unsupported characters."},
        {"port out of range",
         [&] {
             Project p = site(parent + "/blog");
             p.httpPort = 70000;
             return p;
         },
         "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535."},
        {"parent through a symbolic link", [&] { return site(folder / "link/blog"); }, unavailablePath},
        {"parent with a dot piece", [&] { return site(parent + "/../sites/blog"); }, unavailablePath},
        {"document root elsewhere",
         [&] {
             Project p = site(parent + "/blog");
             p.documentRoot = parent + "/blog/web";
             return p;
         },
         unavailablePath},
        {"relative folder", [&] { return site("sites/blog"); }, nameMessage},
        {"folder in use", [&] { return site(parent + "/taken"); },
         "Choose a new folder. This path is already in use or unavailable: " + parent + "/taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create(SiteStarter::laravel, c.record()), c.message);
        // Hidden names are listed as well, so a staging folder made too early would be noticed.
        EXPECT_EQ(entries(parent), std::vector<std::string>{"taken"});
        // Shows that the link case made nothing in the folder behind the link.
        EXPECT_TRUE(entries(folder / "real").empty());
    }
    EXPECT_EQ(*counter.runs, 0);
}

TEST_F(SiteStarterCreateChecks, AnUnusableComposerPathFailsBeforeAnyProgramAndLeavesNoStagingFolder) {
    writeFile(folder / "composer.phar", "<?php\n");
    // No path at all, two relative ones and an absolute one that does not exist; all four end in
    // the same message.
    const std::vector<std::optional<std::string>> composers = {std::nullopt, "composer.phar", "usr/bin/composer",
                                                               folder / "missing/composer"};
    for (const auto& composer : composers) {
        SCOPED_TRACE(composer.value_or("(none)"));
        // An old time stamp on the parent shows that the staging folder was made and removed in it.
        const timespec old[2] = {{1'000'000, 0}, {1'000'000, 0}};
        // Adding or removing an entry updates a folder's modification time. The stamp is set anew
        // for each case, just before create(), so a changed time proves that this run touched the
        // parent, and the empty listing afterwards proves that it cleaned up.
        ASSERT_EQ(::utimensat(AT_FDCWD, parent.c_str(), old, 0), 0);
        EXPECT_EQ(create(SiteStarter::codeIgniter, site(parent + "/shop"), composer),
                  "The Composer executable is unavailable.");
        struct stat info {};
        ASSERT_EQ(::stat(parent.c_str(), &info), 0);
        EXPECT_NE(info.st_mtim.tv_sec, old[1].tv_sec);
        EXPECT_TRUE(entries(parent).empty());
    }
    EXPECT_EQ(*counter.runs, 0);
}

// The key's Base64 text, checked to be exactly 32 bytes of standard Base64.
void expectApplicationKey(const std::string& key) {
    // An ASSERT here ends only this helper, not the test that called it; it also keeps the lines
    // below from indexing text that is too short.
    ASSERT_TRUE(key.starts_with("base64:")) << key;
    const std::string encoded = key.substr(7);
    // Base64 turns each started group of three bytes into four characters, so 32 bytes need 11
    // groups, or 44 characters.
    ASSERT_EQ(encoded.size(), 44u) << key;
    EXPECT_EQ(encoded.back(), '=');
    // Exactly one padding character means 32 bytes; a second one here would mean 31.
    EXPECT_NE(encoded[42], '=');
    unsigned char decoded[48];
    // OpenSSL counts padding as decoded zero bytes, so 11 groups give 33 and not 32. Characters
    // outside the alphabet give -1.
    EXPECT_EQ(::EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(encoded.data()), 44), 33);
}

TEST(StarterEnvironment, ApplicationKeysAreFreshBase64OfThirtyTwoBytes) {
    const std::string first = StarterEnvironment::applicationKey();
    const std::string second = StarterEnvironment::applicationKey();
    expectApplicationKey(first);
    expectApplicationKey(second);
    EXPECT_NE(first, second);
}

TEST(StarterEnvironment, LaravelKeepsEveryOtherLineAndEndsWithTheFiveSortedSettings) {
    // The fixed key and address make the output predictable. The settings stand in alphabetical
    // order, whatever order the template had them in.
    const std::string settings = "APP_KEY=base64:KEY\n"
                                 "APP_URL=http://blog.test:18080/\n"
                                 "CACHE_STORE=file\n"
                                 "QUEUE_CONNECTION=sync\n"
                                 "SESSION_DRIVER=file\n";
    struct Case {
        std::string name;
        std::string templateText;
        std::string expected;
    };
    // A line is dropped only when the text before its "=" is exactly one of the five names. The
    // rest is joined with line feeds and the settings follow on a new line. A template ending in a
    // line break has an empty last line, hence the blank line before the settings; one without it
    // has none. CR and LF split separately: "A=1", an empty line, the dropped key, another empty
    // line and "B=2" give "A=1\n\n\nB=2".
    const std::vector<Case> cases = {
        {"the template's own settings dropped, a database line kept",
         "APP_NAME=Laravel\nAPP_KEY=\nAPP_URL=http://localhost\nDB_CONNECTION=sqlite\nSESSION_DRIVER=database\n"
         "CACHE_STORE=database\nQUEUE_CONNECTION=database\n",
         "APP_NAME=Laravel\nDB_CONNECTION=sqlite\n\n" + settings},
        {"lower case, commented, spaced and longer keys stay",
         "app_key=lower\n# APP_KEY=commented\n APP_URL=indented\nSESSION_DRIVER =spaced\nAPP_KEYS=more",
         "app_key=lower\n# APP_KEY=commented\n APP_URL=indented\nSESSION_DRIVER =spaced\nAPP_KEYS=more\n" + settings},
        {"CR LF gives an empty line between its two characters", "A=1\r\nAPP_KEY=x\r\nB=2",
         "A=1\n\n\nB=2\n" + settings},
        {"every Unicode line break splits", "A=1\u0085B=2\u2028C=3\u2029D=4\vE=5\fF=6\rAPP_URL=x",
         "A=1\nB=2\nC=3\nD=4\nE=5\nF=6\n" + settings},
        {"an empty template", "", "\n" + settings},
        {"nothing but settings", "APP_KEY=old\nAPP_URL=old", "\n" + settings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StarterEnvironment::laravel(c.templateText, "base64:KEY", "http://blog.test:18080/"), c.expected);
    }
}

TEST(StarterEnvironment, CodeIgniterKeepsTheWholeTemplateAndAppendsItsBaseAddress) {
    // The commented base address has to survive, as this starter's template is not filtered; the
    // new settings are only added after it.
    const std::string templateText = "# CI_ENVIRONMENT = production\n\n# app.baseURL = ''\n";
    EXPECT_EQ(StarterEnvironment::codeIgniter(templateText, "http://shop.test:18080/"),
              templateText + "\napp.baseURL = 'http://shop.test:18080/'\napp.indexPage = ''\n");
    EXPECT_EQ(StarterEnvironment::codeIgniter(templateText, "http://shop.test/"),
              templateText + "\napp.baseURL = 'http://shop.test/'\napp.indexPage = ''\n");
    // The added text brings its own leading line break, so an empty template still gives an empty
    // first line. The address is written as passed: no closing slash is added.
    EXPECT_EQ(StarterEnvironment::codeIgniter("", "http://shop.test:18080"),
              "\napp.baseURL = 'http://shop.test:18080/'\napp.indexPage = ''\n");
}

} // namespace
} // namespace fenmarl::testing
