// The targeted upgrade against a scripted brew and a scripted launchctl: the gates in their order, each
// refusing before anything is copied and before brew upgrades; the configuration backups; and what the
// upgrade checks and reports after Homebrew ran. The scripted brew's "upgrade" first runs the hook the
// test left at <prefix>/on-upgrade, which is where the keg moves to its new version.

#include "FenmarlCore/Stack/PackageUpgrade.hpp"
#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/ScriptedLaunchctl.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::printedJob;
using testing::ScriptedHomebrew;
using testing::ScriptedLaunchctl;
using testing::writeExecutable;
using testing::writeFile;
using testing::writeFileCreatingFolders;

// Larger than any process id this host hands out: launchd shows a process that owns no listener.
constexpr int absentPid = 99'999'999;

// Both functions under test are static and work on plain strings, so the tables need no Homebrew,
// and this test also runs as root, unlike those of the fixture further down.
TEST(PackageUpgradeRules, OnlyPHPIsHeldToItsMajorMinorSeries) {
    struct Case {
        Component component;
        std::string from;
        std::string to;
        bool same;
    };
    // The series is compared as whole numbers, not as leading text: 8.3.14 to 8.30.0 is a change
    // from 8.3 to 8.30 although "8.3" begins both. A package revision such as "_1" does not
    // matter. A PHP version without a readable major and minor part counts as a different series,
    // even "8" against itself, so doubt leads to refusal. For Nginx any target passes, including a
    // bare "2".
    const std::vector<Case> cases = {
        {Component::php, "8.3.14", "8.3.15", true},
        {Component::php, "8.3.14", "8.4.1", false},
        {Component::php, "8.3", "8.3.1", true},
        {Component::php, "8.3.14", "8.30.0", false},
        {Component::php, "8.3.14_1", "8.3.15", true},
        {Component::php, "v8.3.14", "v8.3.15", false},
        {Component::php, "8", "8", false},
        {Component::nginx, "1.27.4", "1.28.0", true},
        {Component::nginx, "1.27.4", "2", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Stack::sameUpgradeSeries(c.component, c.from, c.to), c.same) << c.from << " -> " << c.to;
    }
    // MySQL names pass here although the upgrade refuses MySQL: this check is about the formula's
    // name, and the component is a gate of its own.
    for (const std::string formula : {"nginx", "php", "php@8.3", "mysql", "mysql@8.4"}) {
        EXPECT_TRUE(PackageUpgrade::upgradableFormula(formula)) << formula;
    }
    for (const std::string formula : {"nginx@1.27", "php@8", "php@8.3.1", "httpd", "php\n", "xphp"}) {
        EXPECT_FALSE(PackageUpgrade::upgradableFormula(formula)) << formula;
    }
}

TEST(PackageUpgradeRules, BackupSourcesAreTheFilesThenTheIncludedFolderInNameOrder) {
    testing::TemporaryDirectory directory;
    const std::string etc = directory.path() + "/etc/nginx";
    // Each file holds its own name as content. The set mixes endings and a hidden file: ".conf"
    // and ".ini" in the included folder count, a leading dot does not exclude a file, and ".txt"
    // is left out.
    for (const std::string name :
         {"nginx.conf", "mime.types", "servers/b.conf", "servers/a.ini", "servers/notes.txt", "servers/.c.conf"}) {
        writeFileCreatingFolders(etc + "/" + name, name);
    }
    // A link that leads nowhere is a missing path; one that leads to a file is listed, for its read to refuse.
    fs::create_symlink(etc + "/removed.conf", etc + "/dangling.conf");
    fs::create_symlink(etc + "/mime.types", etc + "/linked.types");
    Installation nginx;
    nginx.component = Component::nginx;
    // The listed order is kept in the result, so it differs on purpose from name order. Of these
    // six paths four remain, since gone.conf was never created and dangling.conf leads nowhere.
    nginx.configuration = {etc + "/nginx.conf", etc + "/mime.types",    etc + "/servers/b.conf",
                           etc + "/gone.conf",  etc + "/dangling.conf", etc + "/linked.types"};
    // The four remaining paths come first, then the folder adds .c.conf and a.ini. A dot sorts
    // before letters, which puts the hidden file ahead, and b.conf is not added again because the
    // configuration already named it.
    EXPECT_EQ(PackageUpgrade::backupSources(nginx),
              (std::vector<std::string>{etc + "/nginx.conf", etc + "/mime.types", etc + "/servers/b.conf",
                                        etc + "/linked.types", etc + "/servers/.c.conf", etc + "/servers/a.ini"}))
        << "missing paths and dangling links passed over, b.conf copied once";

    // PHP's folder is php-fpm.d, found beside each ".conf" once however many share its folder.
    const std::string php = directory.path() + "/etc/php/8.4";
    for (const std::string name : {"php.ini", "php-fpm.conf", "pear.conf", "php-fpm.d/www.conf", "servers/x.conf"}) {
        writeFileCreatingFolders(php + "/" + name, name);
    }
    Installation fpm;
    fpm.component = Component::php;
    fpm.configuration = {php + "/php.ini", php + "/php-fpm.conf", php + "/pear.conf"};
    EXPECT_EQ(PackageUpgrade::backupSources(fpm),
              (std::vector<std::string>{php + "/php.ini", php + "/php-fpm.conf", php + "/pear.conf",
                                        php + "/php-fpm.d/www.conf"}));

    // A folder that cannot be listed ends the list with the platform's sentence.
    if (::geteuid() != 0) {
        // Execute permission without read lets a path inside the folder still be reached by name,
        // so b.conf is found as before and it is the listing that fails. Root ignores these bits,
        // hence the condition around this block.
        fs::permissions(etc + "/servers", fs::perms::owner_exec);
        EXPECT_EQ(messageOf([&] { PackageUpgrade::backupSources(nginx); }),
                  "List failed for " + etc + "/servers. Permission denied");
        // The folder has to be readable again before its contents can be listed, which a recursive
        // removal of the tree needs.
        fs::permissions(etc + "/servers", fs::perms::owner_all);
    }
}

// A native Homebrew with Nginx 1.27.4 installed and 1.28.0 offered, its service stopped and
// controllable, and a servers folder beside its main configuration file. Homebrew's upgrade (the hook)
// copies <prefix>/staged into the prefix and points the opt link at the new keg.
class Bench {
public:
    // Sets up a state in which every gate passes, so that a test has to change just the one thing
    // it is about.
    Bench() {
        const std::string prefix = homebrew.prefix();
        // The scripted brew moves aside and a wrapper takes its path. For "upgrade" the wrapper
        // sources the hook in its own shell, which gives the hook the variable "here", then hands
        // over with exec, so output and exit status are those of the scripted brew. The hook
        // therefore takes effect even when the scripted answer is a failure.
        fs::rename(prefix + "/bin/brew", prefix + "/bin/brew-scripted");
        writeExecutable(prefix + "/bin/brew", "#!/bin/sh\nhere=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
                                              "[ \"$1\" = upgrade ] && [ -f \"$here/on-upgrade\" ] && . "
                                              "\"$here/on-upgrade\"\nexec \"$here/bin/brew-scripted\" \"$@\"\n");
        buildTools(true);
        keg("", "1.27.4", "");
        fs::create_directories(prefix + "/opt");
        // A relative link target is resolved from the folder that holds the link, so this leads
        // from opt to Cellar beside it.
        fs::create_symlink("../Cellar/nginx/1.27.4", prefix + "/opt/nginx");
        // Brew's info, its outdated list and the keg on disk must agree on 1.27.4, otherwise the
        // upgrade would stop because the reviewed state had changed.
        reported("1.27.4", service());
        outdated("1.28.0", false);
        homebrew.write("services.json", "[]");
        homebrew.write("etc/nginx/nginx.conf", "events {}\n");
        homebrew.write("etc/nginx/servers/b.conf", "server { listen 127.0.0.1:8080; }\n");
        homebrew.write("etc/nginx/servers/a.ini", "a = 1\n");
        homebrew.write("etc/nginx/servers/notes.txt", "not configuration\n");

        // Copying "staged/." merges the staged tree into the prefix and overwrites the formula and
        // outdated files, so brew's answers change together with the keg. The -n of ln replaces
        // the opt link itself; without it the new link would be created inside the old keg the
        // link leads to. The 1.27.4 keg stays in the Cellar.
        homebrew.write("on-upgrade", "cp -R \"$here/staged/.\" \"$here/\" && ln -sfn ../Cellar/nginx/1.28.0 "
                                     "\"$here/opt/nginx\"\n");
        keg("staged/", "1.28.0", "");
        // Once copied, this is what brew info reports: 1.28.0 installed and linked. The staged
        // outdated list is empty because nothing is left to upgrade.
        homebrew.write("staged/formulae/homebrew/core/nginx.json", formulaJSON("1.28.0", service()));
        homebrew.write("staged/outdated.json", R"({"formulae":[],"casks":[]})");
        homebrew.answer("upgrade --formula homebrew/core/nginx", "==> Upgrading nginx 1.27.4 -> 1.28.0\n");
        // Counts the waits instead of sleeping, so a service that never settles costs no time. The
        // callback holds the address of this bench, which is sound because the mutex member
        // already keeps a bench from being copied or moved.
        stack.pause = [this](std::chrono::milliseconds) { ++pauses; };
    }

    // The absent variant still exists as a program but exits with status 2, which is how the
    // missing tools show.
    void buildTools(bool present) const {
        writeExecutable(homebrew.paths().xcodeSelect,
                        present ? "#!/bin/sh\necho /Library/Developer/CommandLineTools\n" : "#!/bin/sh\nexit 2\n");
    }
    // A keg whose nginx prints its build paths for -V and its version for -v, then runs `onVersion`.
    void keg(const std::string& under, const std::string& version, const std::string& onVersion) const {
        // With "staged/" as the first argument the keg waits outside the Cellar until the hook
        // copies it into place; with an empty one it is installed at once.
        const std::string folder = under + "Cellar/nginx/" + version;
        homebrew.write(folder + "/INSTALL_RECEIPT.json", "{}");
        const std::string prefix = homebrew.prefix();
        // Output goes to standard error, as with the real nginx. The build paths name the final
        // prefix even for a staged keg, since it runs from there after the copy. The extra command
        // comes after the version line, so "exit 3" yields a failure that has still printed its
        // version.
        writeExecutable(prefix + "/" + folder + "/bin/nginx",
                        "#!/bin/sh\ncase \"$1\" in\n-V) echo 'configure arguments: --prefix=" + prefix +
                            " --conf-path=" + prefix +
                            "/etc/nginx/nginx.conf' >&2 ;;\n-v) echo 'nginx version: nginx/" + version + "' >&2; " +
                            onVersion + " ;;\nesac\n");
    }
    // The service definition brew info shows; an empty `program` is the stable opt path.
    std::string service(const std::string& program = "") const {
        // The text starts with a comma because it is appended to an unfinished JSON object.
        // Passing an empty string to formulaJSON instead of this leaves the service definition out
        // and the JSON stays valid.
        return R"(,"service":{"run":[")" + (program.empty() ? executable() : program) + R"(","-g","daemon off;"]})";
    }
    // The given version fills both the installed entry and the linked keg, while the stable
    // version is 1.28.0 in either state.
    std::string formulaJSON(const std::string& version, const std::string& service) const {
        return R"({"name":"nginx","tap":"homebrew/core","versions":{"stable":"1.28.0"},"installed":[{"version":")" +
               version + R"("}],"linked_keg":")" + version + "\"" + service + "}";
    }
    // Replaces the formula file written by the constructor, so a test can change brew's answer
    // after the bench is built.
    void reported(const std::string& version, const std::string& service) const {
        homebrew.write("formulae/homebrew/core/nginx.json", formulaJSON(version, service));
    }
    // The installed version is fixed at 1.27.4; just the offered version and the pin vary.
    void outdated(const std::string& available, bool pinned) const {
        homebrew.write("outdated.json", R"({"formulae":[{"name":"nginx","installed_versions":["1.27.4"],)"
                                        R"("current_version":")" +
                                            available + R"(","pinned":)" + (pinned ? "true" : "false") +
                                            R"(}],"casks":[]})");
    }
    std::string executable() const { return homebrew.prefix() + "/opt/nginx/bin/nginx"; }
    std::string label() const { return "homebrew.mxcl.nginx"; }
    // launchd shows the job loaded with a process that owns no listener.
    void running() const {
        // The process id makes the service count as active, yet no port can be traced to it, so
        // its state is Running and does not become Ready. This answer stays the same however often
        // the service is stopped and run.
        launchctl.answer(ScriptedLaunchctl::guiDomain(), label(),
                         printedJob({.target = ScriptedLaunchctl::guiDomain() + "/" + label(),
                                     .program = executable(),
                                     .arguments = {executable(), "-g", "daemon off;"},
                                     .pid = std::to_string(absentPid)}));
    }
    std::string loginPlist() const {
        return homebrew.paths().userLaunchAgents(homebrew.runner().home()) + "/" + label() + ".plist";
    }

    // What the caller believes is installed, matching what brew reports. Its configuration list
    // stays empty, yet three files are backed up later: the upgrade finds them through its own
    // look at the installation.
    Installation installation() const {
        Installation installation;
        installation.component = Component::nginx;
        installation.formula = "nginx";
        installation.providerID = homebrew.prefix();
        installation.providerName = "Homebrew";
        installation.version = "1.27.4";
        installation.stableRoot = homebrew.prefix() + "/opt/nginx";
        installation.brew = homebrew.brew();
        return installation;
    }
    // The id is the Homebrew prefix, a colon and the formula name, and it has to equal the id of
    // the installation passed along with the update.
    Update update() const { return Update{homebrew.prefix() + ":nginx", {"1.27.4"}, "1.28.0", false}; }

    // Without a sink the function object stays empty, which the upgrade accepts and which changes
    // what it does: the new executable is then not asked for its version.
    Installation upgrade(const Update& request, const Installation& given, bool withSink = true) {
        LineSink sink;
        if (withSink) {
            sink = [this](const std::string& line) {
                // The lock allows the sink to be called from another thread than the one running
                // the test.
                const std::lock_guard lock(mutex);
                lines.push_back(line);
            };
        }
        return stack.upgrade(request, given, sink);
    }
    Installation upgrade() { return upgrade(update(), installation()); }

    std::string backupsFolder() const { return homebrew.runner().home() + "/state/Backups"; }
    // The copies' names without their UUID, by name.
    std::vector<std::string> backups() const {
        std::vector<std::string> names;
        // A missing folder means that nothing was copied; iterating it would throw instead.
        if (fs::exists(backupsFolder())) {
            for (const auto& entry : fs::directory_iterator(backupsFolder())) {
                // A UUID takes 36 characters and a hyphen follows, so the original file name
                // starts at position 37.
                names.push_back(entry.path().filename().string().substr(37));
            }
        }
        // Folder iteration has no defined order. Sorting gives a stable result but hides the order
        // of copying, which the sink's lines show.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Counts calls by how they begin, so "upgrade" catches an upgrade of any formula and
    // "services" includes the harmless "services list".
    long brewRuns(const std::string& start) const {
        const std::vector<std::string> calls = homebrew.calls();
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& call) { return call.starts_with(start); });
    }

    // Members are built in this order, and the scripted launchctl and the stack both take their
    // paths or provider from the Homebrew above them. It must stay first.
    ScriptedHomebrew homebrew;
    ScriptedLaunchctl launchctl{homebrew.paths()};
    Stack stack{homebrew.provider(), StateStore(homebrew.runner().home() + "/state")};
    std::mutex mutex;
    std::vector<std::string> lines;
    int pauses = 0;
};

class PackageUpgradeTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running. Root would be refused at once, so
        // none of the later gates could be reached.
        if (::getuid() == 0) {
            GTEST_SKIP() << "The upgrade refuses root; run as an unprivileged user.";
        }
    }
};

TEST_F(PackageUpgradeTests, EachGateRefusesInOrderBeforeAnythingIsCopiedOrUpgraded) {
    using Arrange = std::function<void(Bench&, Update&, Installation&)>;
    const std::string target = PackageUpgrade::notUpgradable;
    const std::string changed = PackageUpgrade::reviewChanged;
    const std::string registration = PackageUpgrade::registrationUnverified;
    const std::string startPath = PackageUpgrade::startPathUnverified;
    struct Case {
        std::string what;
        Arrange arrange;
        std::string message; // "<prefix>" stands for the Homebrew prefix
    };
    // Rows follow the order of the gates. Each starts from a bench that would upgrade and breaks
    // one condition, so its message belongs to that condition.
    const std::vector<Case> cases = {
        // clang-format off
        {"a MySQL update, though its formula matches the pattern", [](Bench&, Update& u, Installation& i) {
             // The update's id is set again because the installation's id depends on the formula.
             // Left alone, the two would differ and give this same message for the wrong reason.
             i.component = Component::mysql; i.formula = "mysql"; u.installationID = i.id(); }, target},
        {"a formula outside the pattern", [](Bench&, Update& u, Installation& i) {
             i.formula = "nginx@1.27"; u.installationID = i.id(); }, target},
        {"an Intel Homebrew", [](Bench&, Update&, Installation& i) { i.brew->architecture = "x86_64"; }, target},
        {"another Homebrew than the verified one", [](Bench&, Update&, Installation& i) { i.brew->path += "-other"; }, target},
        {"a tool outside Homebrew", [](Bench&, Update&, Installation& i) { i.brew.reset(); }, target},
        {"the update of another installation", [](Bench& b, Update& u, Installation&) {
             u.installationID = b.homebrew.prefix() + ":php"; }, target},
        {"a pinned update", [](Bench&, Update& u, Installation&) { u.pinned = true; }, target},
        {"no build tools", [](Bench& b, Update&, Installation&) { b.buildTools(false); },
         "Install Apple’s Command Line Tools with xcode-select --install, then refresh discovery."},
        {"the installed version moved", [](Bench&, Update&, Installation& i) { i.version = "1.27.3"; }, changed},
        {"Homebrew no longer lists the formula", [](Bench& b, Update&, Installation&) {
             b.homebrew.write("outdated.json", R"({"formulae":[],"casks":[]})"); }, changed},
        {"Homebrew offers another version", [](Bench&, Update& u, Installation&) { u.available = "1.28.1"; }, changed},
        {"the formula was pinned since the review", [](Bench& b, Update&, Installation&) { b.outdated("1.28.0", true); }, changed},
        {"a start at boot", [](Bench& b, Update&, Installation&) {
             writeFileCreatingFolders(b.homebrew.paths().systemLaunchDaemons + "/" + b.label() + ".plist",
                                      testing::plist::registration(b.label(), {b.executable()})); }, registration},
        {"launchd cannot be asked", [](Bench& b, Update&, Installation&) {
             // A failing launchctl with status 5 does not say that the job is absent. The state is
             // unknown, and the upgrade stops instead of taking the service for stopped.
             b.launchctl.answer(ScriptedLaunchctl::guiDomain(), b.label(), "", 5, "Operation not permitted\n"); }, registration},
        {"an active service without a controllable registration", [](Bench& b, Update&, Installation&) {
             // Both changes are needed: the formula loses its service definition, and launchd
             // shows a live process. An active service that has its definition passes this gate,
             // as the restart test below relies on.
             b.reported("1.27.4", ""); b.running(); }, PackageUpgrade::cannotRestart},
        {"no configuration", [](Bench& b, Update&, Installation&) {
             fs::remove(b.homebrew.prefix() + "/etc/nginx/nginx.conf"); }, startPath},
        {"a custom service environment", [](Bench& b, Update&, Installation&) {
             writeFileCreatingFolders(b.homebrew.runner().home() + "/.homebrew/services/nginx.env", "A=1\n"); }, startPath},
        {"a start command in the Cellar", [](Bench& b, Update&, Installation&) {
             // This path names the version, so the service would go on starting 1.27.4 after the
             // upgrade. The accepted form goes through the opt link, which moves to the new keg.
             b.reported("1.27.4", b.service(b.homebrew.prefix() + "/Cellar/nginx/1.27.4/bin/nginx")); }, startPath},
        {"an included file that is a symbolic link", [](Bench& b, Update&, Installation&) {
             // The link is listed like any other included file and refused when it is opened. By
             // name it comes after a.ini and b.conf, so those are read before it.
             fs::create_symlink("a.ini", b.homebrew.prefix() + "/etc/nginx/servers/c.conf"); },
         "Open failed for <prefix>/etc/nginx/servers/c.conf. Too many levels of symbolic links"},
        {"an included file with a second link", [](Bench& b, Update&, Installation&) {
             // The second name lies outside the servers folder, so it is not listed itself; it
             // just raises the link count of b.conf to two.
             fs::create_hard_link(b.homebrew.prefix() + "/etc/nginx/servers/b.conf", b.homebrew.prefix() + "/b-link"); },
         "Expected a regular, single-link file under 2 MB at <prefix>/etc/nginx/servers/b.conf."},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench;
        Update update = bench.update();
        Installation installation = bench.installation();
        c.arrange(bench, update, installation);
        std::string expected = c.message;
        // The prefix exists only once the bench is built, so the table holds a placeholder of 8
        // characters that is filled in here.
        if (const std::size_t at = expected.find("<prefix>"); at != std::string::npos) {
            expected.replace(at, 8, bench.homebrew.prefix());
        }
        EXPECT_EQ(messageOf([&] { bench.upgrade(update, installation); }), expected);
        EXPECT_EQ(bench.brewRuns("upgrade"), 0);
        // The counts are equal only if each "services" call was a listing, so reading the state is
        // allowed while stop, run and start are not.
        EXPECT_EQ(bench.brewRuns("services"), bench.brewRuns("services list")) << "no service was touched";
        // Just the two file errors contain the placeholder, so a changed text marks the rows in
        // which copying had already begun and copies or lines may exist.
        if (c.message != expected) {
            continue; // the file errors come while copying: what came before them is checked below
        }
        EXPECT_EQ(bench.backups(), std::vector<std::string>{});
        EXPECT_EQ(bench.lines, std::vector<std::string>{});
    }
}

TEST_F(PackageUpgradeTests, AStoppedServiceIsUpgradedAfterItsBackupsAndStaysStopped) {
    Bench bench;
    const std::string prefix = bench.homebrew.prefix();
    const Installation after = bench.upgrade();
    EXPECT_EQ(after.version, "1.28.0");
    ASSERT_TRUE(after.service);
    EXPECT_EQ(after.service->state, ServiceState::stopped);
    EXPECT_EQ(bench.brewRuns("upgrade --formula homebrew/core/nginx"), 1);
    // Together with the count above, this shows that the one upgrade command named the formula in
    // full and that no other was run.
    EXPECT_EQ(bench.brewRuns("upgrade"), 1);
    EXPECT_EQ(bench.brewRuns("services run"), 0);
    EXPECT_EQ(bench.brewRuns("services start"), 0);

    // One copy per configuration file, the included ones in name order, the text file left out.
    EXPECT_EQ(bench.backups(), (std::vector<std::string>{"a.ini", "b.conf", "nginx.conf"}));
    const std::string saved = "Saved configuration backup at " + bench.backupsFolder() + "/";
    // Three lines for the copies and four for the upgrade. The check is fatal because the code
    // below indexes into the lines.
    ASSERT_EQ(bench.lines.size(), 7u);
    const std::vector<std::pair<std::string, std::string>> copies = {{"nginx.conf", "etc/nginx/nginx.conf"},
                                                                     {"a.ini", "etc/nginx/servers/a.ini"},
                                                                     {"b.conf", "etc/nginx/servers/b.conf"}};
    for (std::size_t index = 0; index < copies.size(); ++index) {
        const std::string& line = bench.lines[index];
        ASSERT_TRUE(line.starts_with(saved) && line.ends_with("-" + copies[index].first + ".")) << line;
        // "Saved configuration backup at " is 30 characters long and the line ends with a period,
        // so taking 31 off the length leaves exactly the path.
        const std::string copy = line.substr(30, line.size() - 31);
        EXPECT_EQ(testing::readFile(copy), testing::readFile(prefix + "/" + copies[index].second));
        // The copy must be readable and writable by its owner alone, since configuration can hold
        // secrets.
        EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(
        std::vector<std::string>(bench.lines.begin() + 3, bench.lines.end()),
        (std::vector<std::string>{"Before 1.27.4. Requested 1.28.0. Homebrew may change dependencies.",
                                  "==> Upgrading nginx 1.27.4 -> 1.28.0", "After 1.28.0. nginx version: nginx/1.28.0",
                                  "Service state after update: Stopped."}));
}

TEST_F(PackageUpgradeTests, WhatHomebrewLeavesIsCheckedAndNothingIsUndone) {
    {
        SCOPED_TRACE("brew upgrade fails");
        Bench bench;
        // The hook has moved the keg by the time this failure is returned. The error still carries
        // brew's own text, and the upgrade does not try to restore anything.
        bench.homebrew.answer("upgrade --formula homebrew/core/nginx", "", 1, "Error: nginx: no bottle available\n");
        EXPECT_EQ(messageOf([&] { bench.upgrade(); }),
                  "Upgrade nginx exited with status 1. Error: nginx: no bottle available\n");
        EXPECT_EQ(bench.backups().size(), 3u) << "the copies stay";
    }
    {
        SCOPED_TRACE("Homebrew succeeds without moving the version");
        Bench bench;
        // Brew still answers with success, but no files move, so the version read afterwards is
        // 1.27.4. An exit status of 0 is not taken as proof of an upgrade.
        fs::remove(bench.homebrew.prefix() + "/on-upgrade");
        EXPECT_EQ(messageOf([&] { bench.upgrade(); }),
                  "Homebrew finished, but the detected version 1.27.4 did not match the expected upgrade from 1.27.4.");
    }
    {
        SCOPED_TRACE("the new executable cannot print its version: only a sink asks it to");
        Bench bench;
        // Rewrites the staged executable before the hook copies it, so the old keg still answers
        // normally during the checks before the upgrade.
        bench.keg("staged/", "1.28.0", "exit 3");
        EXPECT_EQ(messageOf([&] { bench.upgrade(); }),
                  "Execute installed Nginx binary exited with status 3. nginx version: nginx/1.28.0\n");
    }
    {
        Bench bench;
        bench.keg("staged/", "1.28.0", "exit 3");
        // The same broken executable passes here, because the version line is wanted only for the
        // sink; the result's version comes out as 1.28.0 without it.
        EXPECT_EQ(bench.upgrade(bench.update(), bench.installation(), false).version, "1.28.0");
    }
}

TEST_F(PackageUpgradeTests, AnActiveServiceIsRestartedOnlyUnderTheRegistrationItHadAndMustGetReady) {
    {
        SCOPED_TRACE("the upgrade left a login registration behind");
        Bench bench;
        bench.running();
        // Adds commands to the hook that write a login registration during the upgrade. The quoted
        // 'PLIST' marker keeps the shell from expanding anything in the text, and the closing
        // marker must start a line, so the registration text has to end with a newline.
        bench.homebrew.write("on-upgrade", testing::readFile(bench.homebrew.prefix() + "/on-upgrade") + "mkdir -p '" +
                                               fs::path(bench.loginPlist()).parent_path().string() + "' && cat > '" +
                                               bench.loginPlist() + "' <<'PLIST'\n" +
                                               testing::plist::registration(bench.label(), {bench.executable()}) +
                                               "PLIST\n");
        EXPECT_EQ(messageOf([&] { bench.upgrade(); }),
                  "The package upgraded to 1.28.0. Its changed or unavailable service registration needs review "
                  "before restarting.");
        EXPECT_EQ(bench.brewRuns("upgrade"), 1);
        // The running service is left alone: once its registration differs from the one before the
        // upgrade, it is neither stopped nor started again.
        EXPECT_EQ(bench.brewRuns("services stop"), 0);
        EXPECT_EQ(bench.brewRuns("services run"), 0);
    }
    {
        SCOPED_TRACE("the restarted service never gets ready");
        Bench bench;
        bench.running();
        EXPECT_EQ(messageOf([&] { bench.upgrade(); }), "The package upgraded to 1.28.0. Service readiness is Running.");
        EXPECT_EQ(bench.brewRuns("services stop nginx"), 1);
        // The service had no login registration, so it comes back with "run"; "start" would
        // register it for login and change its policy.
        EXPECT_EQ(bench.brewRuns("services run nginx"), 1);
        EXPECT_EQ(bench.pauses, Stack::settleReads) << "the settle wait of the service actions";
        // The state is already in the error's text, so the closing summary line is not sent as
        // well.
        EXPECT_EQ(std::count_if(bench.lines.begin(), bench.lines.end(),
                                [](const std::string& line) { return line.starts_with("Service state after update"); }),
                  0);
    }
}

TEST_F(PackageUpgradeTests, APHPUpdateIntoTheNextSeriesIsRefusedBeforeAnyBackup) {
    Bench bench;
    const std::string prefix = bench.homebrew.prefix();
    bench.homebrew.write("Cellar/php/8.4.8/INSTALL_RECEIPT.json", "{}");
    // This program fails whenever it is run, so the refusal cannot depend on its output.
    writeExecutable(prefix + "/Cellar/php/8.4.8/sbin/php-fpm", "#!/bin/sh\nexit 1\n");
    fs::create_symlink("../Cellar/php/8.4.8", prefix + "/opt/php");
    bench.homebrew.write("formulae/homebrew/core/php.json",
                         R"({"name":"php","tap":"homebrew/core","versions":{"stable":"8.5.0"},)"
                         R"("installed":[{"version":"8.4.8"}],"linked_keg":"8.4.8","service":{"run":[")" +
                             prefix + R"(/opt/php/sbin/php-fpm","--nodaemonize"]}})");
    // Brew offers exactly what the update asks for, so the checks for a changed review pass and
    // the series decides: 8.4 is installed and 8.5 is requested.
    bench.homebrew.write("outdated.json", R"({"formulae":[{"name":"php","installed_versions":["8.4.8"],)"
                                          R"("current_version":"8.5.0","pinned":false}],"casks":[]})");
    // Starts from the Nginx values to keep the provider and brew, then replaces what differs for
    // PHP. The id follows from the formula and matches the update's.
    Installation php = bench.installation();
    php.component = Component::php;
    php.formula = "php";
    php.version = "8.4.8";
    php.stableRoot = prefix + "/opt/php";
    EXPECT_EQ(messageOf([&] {
                  bench.upgrade(Update{prefix + ":php", {"8.4.8"}, "8.5.0", false}, php);
              }),
              PackageUpgrade::crossesSeries);
    EXPECT_EQ(bench.brewRuns("upgrade"), 0);
    EXPECT_EQ(bench.backups(), std::vector<std::string>{});
}

} // namespace
} // namespace fenmarl
