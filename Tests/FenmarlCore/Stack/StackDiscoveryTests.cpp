// The discovery pass of the stack against scripted brew programs at both Homebrew locations of a temporary
// platform root and a scripted launchctl: which items it reports, which issues it writes, what the snapshot
// holds and in which order, also when a brew crashes, prints something that is not JSON or hangs.

#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/ScriptedHomebrew.hpp"
#include "Support/ScriptedLaunchctl.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedHomebrew;
using testing::ScriptedLaunchctl;
using testing::writeExecutable;
using testing::writeFile;
using State = DiscoveryActivity::State;

// Builds a throwaway machine out of files and shell scripts, runs the discovery pass on it and
// compares the reported items and the snapshot with expected texts. A Machine holds the Homebrew
// locations, whose answers are plain files under each prefix, so a scenario must finish writing
// them before it starts the pass. A Recorder collects the activity items while the pass runs, and
// each item becomes one "check | target | state" line that the helpers spell in the same form. The
// table test counts items without regard to order, because queries run side by side, and then
// checks separately the few orders that are fixed. The remaining tests cover missing and throwing
// callbacks, hanging queries, registered sites and the sort order.
std::string text(const DiscoveryActivity& activity) {
    const char* state = activity.state == State::checking  ? "checking"
                        : activity.state == State::checked ? "checked"
                                                           : "skipped";
    return rawValue(activity.check()) + " | " + activity.target() + " | " + state;
}

// Every item the pass reports, in arrival order; called from several threads at once.
struct Recorder {
    // Guards items during the pass; the tests read items without it, but only after discover has
    // returned.
    std::mutex mutex;
    std::vector<DiscoveryActivity> items;

    // The callback keeps a pointer to this recorder, so the recorder must outlive the pass that
    // calls it.
    DiscoveryProgress progress() {
        return [this](const DiscoveryActivity& activity) {
            const std::lock_guard lock(mutex);
            items.push_back(activity);
        };
    }
};

// One version of a formula. Location::keg puts it on disk, while Location::installed only makes
// brew report it and ignores the programs, so the two can be made to disagree on purpose.
struct Keg {
    std::string formula;
    std::string version;
    std::vector<std::string> programs; // keg-relative executables
};

// One Homebrew location of the machine: its prefix, its brew and the answers the scripted brew gives.
struct Location {
    // Has no trailing slash: every path is built by appending "/" and a relative part.
    std::string prefix;
    std::string brew() const { return prefix + "/bin/brew"; }

    // Creates the missing parent folders first, so callers can name nested files such as a receipt
    // deep in the Cellar. Scenarios also use it to write over the default answers that the Machine
    // constructor left.
    void write(const std::string& relative, const std::string& contents) const {
        fs::create_directories(fs::path(prefix + "/" + relative).parent_path());
        writeFile(prefix + "/" + relative, contents);
    }

    // A receipted version folder in the Cellar with the opt link pointing at it.
    void keg(const Keg& keg) const {
        const std::string folder = prefix + "/Cellar/" + keg.formula + "/" + keg.version;
        // Writing the receipt also creates the version folder, so the opt link below has a target
        // even when the keg has no programs.
        write("Cellar/" + keg.formula + "/" + keg.version + "/INSTALL_RECEIPT.json", "{}");
        for (const std::string& program : keg.programs) {
            writeExecutable(folder + "/" + program, "#!/bin/sh\nexit 0\n");
        }
        fs::create_directories(prefix + "/opt");
        // create_symlink fails if the name is already taken, so an older link goes first. remove
        // deletes the link and not the folder it points at, and does nothing when there is no link
        // yet.
        fs::remove(prefix + "/opt/" + keg.formula);
        fs::create_symlink(folder, prefix + "/opt/" + keg.formula);
    }

    // What `brew info --json=v2 --installed --formula` answers: these kegs, each one installed version.
    void installed(const std::vector<Keg>& kegs) const {
        std::string formulae;
        // Joins one JSON object per keg, with a comma before each but the first. For nginx 1.27.4
        // the stable version, the one installed version and the linked keg all read "1.27.4".
        // Names and versions go in unescaped, so they must hold no quotes or backslashes. An empty
        // list gives "formulae":[].
        for (const Keg& keg : kegs) {
            formulae += std::string(formulae.empty() ? "" : ",") + R"({"name":")" + keg.formula +
                        R"(","tap":"homebrew/core","versions":{"stable":")" + keg.version +
                        R"("},"installed":[{"version":")" + keg.version + R"("}],"linked_keg":")" + keg.version +
                        R"("})";
        }
        write("installed.json", R"({"formulae":[)" + formulae + R"(],"casks":[]})");
    }

    // The scripted brew runs `shell` (in place of its own answer) when called with exactly `call`.
    void misbehave(const std::string& call, const std::string& shell) {
        // The whole wrapper script is written anew from the map on each call, so overrides for
        // different calls add up and a second one for the same call replaces the first.
        overrides[call] = shell;
        // The script sets here to the prefix, worked out from its own path, and the override
        // bodies may use it, as the hanging queries do for their event log.
        std::string script = "#!/bin/sh\nhere=$(cd \"$(dirname \"$0\")/..\" && pwd)\ncase \"$*\" in\n";
        for (const auto& [arguments, body] : overrides) {
            // The pattern is quoted, so the argument line must match literally and in full,
            // including the order of the formula names. The call is logged here because the
            // scripted brew behind the wrapper is not reached. The body is pasted in as shell
            // code, and its status becomes the status of brew unless it ends the shell itself.
            script += "\"" + arguments + "\") printf '%s\\n' \"$*\" >> \"$here/calls.log\"; " + body + "; exit $? ;;\n";
        }
        // Calls without an override go on to the scripted brew with their arguments unchanged. It
        // stays in the same bin folder, so it still answers from the same prefix.
        script += "esac\nexec \"$here/bin/brew-scripted\" \"$@\"\n";
        // Only the first override moves the scripted brew aside. Moving again would put the
        // wrapper in its place, and a call without an override would then start the wrapper over
        // and over.
        if (!fs::exists(prefix + "/bin/brew-scripted")) {
            fs::rename(brew(), prefix + "/bin/brew-scripted");
        }
        writeExecutable(brew(), script);
    }

    // Maps the full argument line to the shell code that answers it. The sorted order has no
    // effect on the script, since at most one literal pattern can match a call.
    std::map<std::string, std::string> overrides;
};

// A platform root with the scripted brew at the arm64 location, optionally copied to the Intel location
// (the script answers from the folder it lives in), and the scripted launchctl, which knows no job.
struct Machine {
    // Must stay the first member: the others are initialized from its paths, and members are
    // initialized in the order of their declaration.
    ScriptedHomebrew scripted;
    ScriptedLaunchctl launchctl{scripted.paths()};
    // The first candidate is taken as the arm64 location and the second as the Intel one; the
    // table test expects the architectures of the snapshot's brews to match this.
    Location native{scripted.paths().homebrewCandidates.at(0).prefix};
    Location intel{scripted.paths().homebrewCandidates.at(1).prefix};

    // Starts from a native Homebrew that answers every query with an empty list, so a scenario
    // writes only what differs.
    Machine() {
        native.installed({});
        native.write("services.json", "[]");
        native.write("outdated.json", R"({"formulae":[],"casks":[]})");
    }

    // Copies the native brew as it is at this moment, so it must run before removeNative, which
    // deletes the source, and before any misbehave on the native location, whose wrapper needs a
    // second file that is not copied. It can run only once per machine, as copy_file fails when
    // the target exists.
    void addIntel() {
        fs::create_directories(intel.prefix + "/bin");
        fs::copy_file(native.brew(), intel.brew());
        // The help pages belong to the prefix and must come along: whether a brew offers JSON
        // output is read from them, as the scenarios that replace one show.
        for (const char* help : {"help/info.txt", "help/outdated.txt", "help/services-list.txt"}) {
            fs::create_directories(intel.prefix + "/help");
            fs::copy_file(native.prefix + "/" + help, intel.prefix + "/" + help);
        }
        intel.installed({});
        intel.write("services.json", "[]");
        intel.write("outdated.json", R"({"formulae":[],"casks":[]})");
    }

    // Deletes only the brew program. The prefix with its answer files stays, so it is the missing
    // program that makes the location count as unavailable.
    void removeNative() { fs::remove(native.brew()); }

    // Each call builds a new Stack over the same root and the same state folder.
    Stack stack() const { return Stack(scripted.provider(), StateStore(scripted.paths().root + "/state")); }
};

// Taken from Stack, so a new wording of this message needs no change here; the other issue texts
// in the table are spelled out.
const std::string nativeIssue = Stack::nativeHomebrewUnavailable;

// An item of the registered sites' scans, which belong to the model and never to the pass.
bool siteScan(const DiscoveryActivity& item) {
    return item.check() == DiscoveryCheck::sites || item.check() == DiscoveryCheck::environments;
}

// The items of the pass itself (not those of the inspections or of the other stacks' inventory).
std::multiset<std::string> passItems(const std::vector<DiscoveryActivity>& items, const Machine& machine) {
    // Both brew paths are listed even if a scenario has removed one, so an unexpected service item
    // for a missing brew is kept and fails the comparison instead of being filtered away.
    const std::set<std::string> passTargets{machine.native.brew(), machine.intel.brew(), "Homebrew unavailable"};
    // A multiset forgets the order of arrival but keeps the count, so an item reported twice still
    // shows up as a difference.
    std::multiset<std::string> kept;
    for (const DiscoveryActivity& item : items) {
        if (item.check() == DiscoveryCheck::externalTools ||
            (item.check() == DiscoveryCheck::services && !passTargets.contains(item.target()))) {
            continue;
        }
        kept.insert(text(item));
    }
    return kept;
}

// Each checking item is followed later by the checked item of the same check and target.
void expectEveryCheckingClosed(const std::vector<DiscoveryActivity>& items) {
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (items[index].state != State::checking) {
            continue;
        }
        // The search begins one place after the checking item, so a checked item that arrived
        // earlier does not count. With checking at index 4, a match at 9 passes and one at 2
        // fails.
        const auto closed = std::find(items.begin() + static_cast<std::ptrdiff_t>(index) + 1, items.end(),
                                      DiscoveryActivity{items[index].id, State::checked});
        EXPECT_NE(closed, items.end()) << "never checked: " << text(items[index]);
    }
}

// Keeps the order of the snapshot and leaves out tools without a brew. An id is the prefix, a
// colon and the formula, as in "<prefix>:nginx".
std::vector<std::string> homebrewIDs(const Snapshot& snapshot) {
    std::vector<std::string> ids;
    for (const Installation& installation : snapshot.installed) {
        if (installation.brew) {
            ids.push_back(installation.id());
        }
    }
    return ids;
}

// The strings must match what text() produces, character for character. Checking comes before
// checked, which matters where probeItems is compared in order.
std::vector<std::string> pair(const std::string& check, const std::string& target) {
    return {check + " | " + target + " | checking", check + " | " + target + " | checked"};
}

// Merges the groups without dropping duplicates, to match the multiset that passItems returns.
std::multiset<std::string> items(std::initializer_list<std::vector<std::string>> groups) {
    std::multiset<std::string> all;
    for (const auto& group : groups) {
        all.insert(group.begin(), group.end());
    }
    return all;
}

// The items of one Homebrew's pass: installed formulae, Cellar and service rows, plus catalog and updates.
std::vector<std::string> brewPass(const Location& location, bool catalogAndUpdates) {
    // Gives six items, or ten with the catalog and updates. The targets differ by check: the
    // package query and the service rows name the brew program, the Cellar its folder, and the
    // catalog and updates the bare prefix.
    std::vector<std::string> all;
    for (const auto& group : {pair("Installed Homebrew packages", location.brew()),
                              pair("Installed Homebrew packages", location.prefix + "/Cellar"),
                              pair("Service registrations and listeners", location.brew())}) {
        all.insert(all.end(), group.begin(), group.end());
    }
    if (catalogAndUpdates) {
        for (const auto& group :
             {pair("Homebrew package catalog", location.prefix), pair("Available package updates", location.prefix)}) {
            all.insert(all.end(), group.begin(), group.end());
        }
    }
    return all;
}

// One row of the table. The rows use designated initializers, which C++ accepts only in the order
// of declaration, so moving a field here breaks them.
struct Scenario {
    std::string name;
    std::function<void(Machine&)> setUp;
    // Passed to discover. Rows that turn it off expect no catalog or update items at all, not even
    // skipped ones.
    bool extended = true;
    // Expectations, given the machine (its prefixes name the texts).
    std::function<std::multiset<std::string>(const Machine&)> items;
    std::function<std::vector<std::string>(const Machine&)> issues;
    // An empty function switches this comparison off, whereas none demands that no Homebrew
    // installation is found.
    std::function<std::vector<std::string>(const Machine&)> installed; // Homebrew installation ids, in order
    // The installation id stays empty in the table, because the prefix is known only once the
    // machine exists; the test fills it in.
    std::vector<Update> updates = {};
    bool updatesKnown = false;
    bool catalog = false; // a non-empty catalog
};

// Fits both the issues and the installed field, where it expects an empty list.
std::vector<std::string> none(const Machine&) {
    return {};
}

// Both locations are probed whether or not a brew is there, native first, which always gives four
// items.
std::vector<std::string> probeItems(const Machine& machine) {
    std::vector<std::string> all = pair("Homebrew locations", machine.native.brew());
    const std::vector<std::string> intel = pair("Homebrew locations", machine.intel.brew());
    all.insert(all.end(), intel.begin(), intel.end());
    return all;
}

std::vector<Scenario> scenarios() {
    // The kegs are locals of this function, so the lambdas that use them capture by value; a
    // reference would dangle once the table is returned.
    const Keg nginx{"nginx", "1.27.4", {"bin/nginx"}};
    const Keg php83{"php@8.3", "8.3.10", {"bin/php", "sbin/php-fpm"}};
    const Keg composer{"composer", "2.8.6", {"bin/composer"}};
    const std::string skippedNative = "Native Homebrew unavailable";
    return {
        {.name = "no Homebrew at all",
         .setUp = [](Machine& machine) { machine.removeNative(); },
         .items =
             [=](const Machine& machine) {
                 const std::vector<std::string> probes = probeItems(machine);
                 // Eight items: four from the probes and four skipped. No Cellar is reported,
                 // since no brew was found to own one.
                 return items({probes,
                               {"Installed Homebrew packages | Homebrew unavailable | skipped",
                                "Service registrations and listeners | Homebrew unavailable | skipped",
                                "Homebrew package catalog | " + skippedNative + " | skipped",
                                "Available package updates | " + skippedNative + " | skipped"}});
             },
         .issues = [](const Machine&) { return std::vector<std::string>{nativeIssue}; },
         .installed = none},
        {.name = "only the Intel Homebrew, extended",
         .setUp =
             [=](Machine& machine) {
                 machine.addIntel();
                 machine.removeNative();
                 machine.intel.keg(nginx);
                 machine.intel.installed({nginx});
             },
         .items =
             [=](const Machine& machine) {
                 // Twelve items: four probes, six for the Intel pass and two skipped. The Intel
                 // brew does not stand in for the native one, so the catalog and updates are
                 // skipped and the issue is written although packages were found.
                 return items({probeItems(machine),
                               brewPass(machine.intel, false),
                               {"Homebrew package catalog | " + skippedNative + " | skipped",
                                "Available package updates | " + skippedNative + " | skipped"}});
             },
         .issues = [](const Machine&) { return std::vector<std::string>{nativeIssue}; },
         .installed = [](const Machine& machine) { return std::vector<std::string>{machine.intel.prefix + ":nginx"}; }},
        {.name = "native Homebrew, not extended",
         .setUp =
             [=](Machine& machine) {
                 machine.native.keg(nginx);
                 machine.native.installed({nginx});
             },
         .extended = false,
         .items =
             [](const Machine& machine) {
                 // Ten items, four probes and six for the native pass.
                 return items({probeItems(machine), brewPass(machine.native, false)});
             },
         .issues = none,
         .installed =
             [](const Machine& machine) { return std::vector<std::string>{machine.native.prefix + ":nginx"}; }},
        {.name = "both Homebrews, extended: catalog and updates from the native one only",
         .setUp =
             [=](Machine& machine) {
                 machine.addIntel();
                 machine.scripted.serveCatalog({"nginx", "httpd", "php", "mysql", "postgresql", "mariadb",
                                                "percona-server", "composer", "php@8.1", "php@8.2", "php@8.3",
                                                "mysql@8.0", "mysql@8.4", "postgresql@16", "postgresql@17"});
                 for (const Location* location : {&machine.native, &machine.intel}) {
                     location->keg(php83);
                     location->installed({php83});
                     location->write("outdated.json",
                                     R"({"formulae":[{"name":"php@8.3","installed_versions":["8.3.10"],)"
                                     R"("current_version":"8.3.11"}]})");
                 }
             },
         .items =
             [](const Machine& machine) {
                 // Twenty items: four probes, ten for the native pass and six for the Intel one.
                 return items({probeItems(machine), brewPass(machine.native, true), brewPass(machine.intel, false)});
             },
         .issues = none,
         // Equal component and version: the collected order decides, which is not fixed.
         .installed = nullptr,
         .updates = {Update{"", {"8.3.10"}, "8.3.11", false}},
         .updatesKnown = true,
         .catalog = true},
        {.name = "installed-formulae query without JSON: the Cellar alone",
         .setUp =
             [=](Machine& machine) {
                 // This help page no longer mentions JSON. The brew's answer also stays the empty
                 // default, so both formulae below can come only from the Cellar.
                 machine.native.write("help/info.txt", "Usage: brew info [options]\n");
                 machine.native.keg(nginx);
                 machine.native.keg(composer);
             },
         .extended = false,
         .items =
             [](const Machine& machine) {
                 // A query that could not be used still closes with a checked item, so the
                 // expected items equal those of a working brew.
                 return items({probeItems(machine), brewPass(machine.native, false)});
             },
         .issues =
             [](const Machine& machine) {
                 return std::vector<std::string>{
                     machine.native.prefix + " inventory used local keg receipts. This Homebrew does not expose JSON "
                                             "formula metadata."};
             },
         .installed =
             [](const Machine& machine) {
                 // Composer comes first although its keg was written second: the order is that of
                 // the snapshot's sort and not of creation.
                 return std::vector<std::string>{machine.native.prefix + ":composer", machine.native.prefix + ":nginx"};
             }},
        {.name = "a keg only in the Cellar is listed once, as is a keg in both",
         .setUp =
             [=](Machine& machine) {
                 machine.native.keg(nginx);
                 machine.native.keg(composer);
                 // Only nginx is in both sources. Without merging it would be listed twice, and
                 // without the Cellar scan composer would be absent.
                 machine.native.installed({nginx});
             },
         .extended = false,
         .items =
             [](const Machine& machine) {
                 return items({probeItems(machine), brewPass(machine.native, false)});
             },
         .issues = none,
         .installed =
             [](const Machine& machine) {
                 return std::vector<std::string>{machine.native.prefix + ":composer", machine.native.prefix + ":nginx"};
             }},
        {.name = "service rows fail and no installation has a service executable: no trace",
         .setUp =
             [=](Machine& machine) {
                 // The service query fails here just as in the next row, but composer has nothing
                 // to run as a service, so the failure is not worth an issue.
                 machine.native.write("help/services-list.txt", "Usage: brew services list\n");
                 machine.native.keg(composer);
                 machine.native.installed({composer});
             },
         .extended = false,
         .items =
             [](const Machine& machine) {
                 return items({probeItems(machine), brewPass(machine.native, false)});
             },
         .issues = none,
         .installed =
             [](const Machine& machine) { return std::vector<std::string>{machine.native.prefix + ":composer"}; }},
        {.name = "service rows fail with a service executable present",
         .setUp =
             [=](Machine& machine) {
                 machine.native.write("help/services-list.txt", "Usage: brew services list\n");
                 // The php-fpm program of this keg is what turns the same failure into an issue.
                 machine.native.keg(php83);
                 machine.native.installed({php83});
             },
         .extended = false,
         .items =
             [](const Machine& machine) {
                 return items({probeItems(machine), brewPass(machine.native, false)});
             },
         .issues =
             [](const Machine& machine) {
                 return std::vector<std::string>{
                     machine.native.prefix + " service metadata. This Homebrew does not expose JSON service status."};
             },
         .installed =
             [](const Machine& machine) { return std::vector<std::string>{machine.native.prefix + ":php@8.3"}; }},
        {.name = "service rows that are not JSON",
         .setUp =
             [=](Machine& machine) {
                 // The help page is left alone, so the query does run and fails only when its
                 // output is parsed, which leads to a different message from that of a brew
                 // without JSON.
                 machine.native.write("services.json", "<html>not a list</html>\n");
                 machine.native.keg(nginx);
                 machine.native.installed({nginx});
             },
         .extended = false,
         .items =
             [](const Machine& machine) {
                 return items({probeItems(machine), brewPass(machine.native, false)});
             },
         .issues =
             [](const Machine& machine) {
                 return std::vector<std::string>{
                     machine.native.prefix + " service metadata. Homebrew returned unexpected JSON for services list."};
             },
         .installed =
             [](const Machine& machine) { return std::vector<std::string>{machine.native.prefix + ":nginx"}; }},
        // A crashed brew's description ends as its standard error did, line break included.
        {.name = "outdated report without items, catalog query crashing",
         .setUp =
             [=](Machine& machine) {
                 machine.native.keg(nginx);
                 machine.native.installed({nginx});
                 // The key must equal the whole catalog query, names in this order. The shell
                 // kills itself with a segmentation fault, signal 11, which is the number the
                 // issue text reports.
                 machine.native.misbehave("info --json=v2 --formula nginx httpd php mysql postgresql mariadb "
                                          "percona-server composer",
                                          "echo 'Error: brew crashed' >&2; kill -SEGV $$");
                 // The queries for a single formula crash as well, so asking for the names one by
                 // one cannot fill the catalog either. They print nothing, so the error text in
                 // the issue can come only from the joint query.
                 for (const char* name :
                      {"nginx", "httpd", "php", "mysql", "postgresql", "mariadb", "percona-server", "composer"}) {
                     machine.native.misbehave(std::string("info --json=v2 --formula ") + name, "kill -SEGV $$");
                 }
             },
         .items =
             [](const Machine& machine) {
                 return items({probeItems(machine), brewPass(machine.native, true)});
             },
         .issues =
             [](const Machine&) {
                 // Only the catalog is reported as failed. The outdated report was read and found
                 // empty, so the row still expects updatesKnown to be true with no updates.
                 return std::vector<std::string>{
                     "Install catalog unavailable. brew info --json=v2 exited with status 11. "
                     "Error: brew crashed\n"};
             },
         .installed = [](const Machine& machine) { return std::vector<std::string>{machine.native.prefix + ":nginx"}; },
         .updatesKnown = true},
        {.name = "outdated report naming mariadb, postgresql@16, php@8.3 and a formula not installed",
         .setUp =
             [=](Machine& machine) {
                 const Keg mariadb{"mariadb", "11.4.5", {"bin/mariadbd"}};
                 const Keg postgresql{"postgresql@16", "16.8", {"bin/postgres"}};
                 for (const Keg& keg : {mariadb, postgresql, php83}) {
                     machine.native.keg(keg);
                 }
                 machine.native.installed({mariadb, postgresql, php83});
                 machine.native.write(
                     "outdated.json",
                     R"({"formulae":[)"
                     R"({"name":"mariadb","installed_versions":["11.4.5"],"current_version":"11.4.6"},)"
                     R"({"name":"postgresql@16","installed_versions":["16.8"],"current_version":"16.9"},)"
                     R"({"name":"nginx","installed_versions":["1.27.3"],"current_version":"1.27.4"},)"
                     R"({"name":"php@8.3","installed_versions":["8.3.10"],"current_version":"8.3.11"}]})");
                 // A valid answer without formulae leaves the catalog empty but writes no issue,
                 // which keeps this row to the outdated report alone.
                 machine.native.misbehave("info --json=v2 --formula nginx httpd php mysql postgresql mariadb "
                                          "percona-server composer",
                                          "echo '{\"formulae\":[]}'");
             },
         .items =
             [](const Machine& machine) {
                 return items({probeItems(machine), brewPass(machine.native, true)});
             },
         .issues = none,
         .installed =
             [](const Machine& machine) {
                 return std::vector<std::string>{machine.native.prefix + ":mariadb", machine.native.prefix + ":php@8.3",
                                                 machine.native.prefix + ":postgresql@16"};
             },
         .updates = {Update{"", {"8.3.10"}, "8.3.11", false}},
         .updatesKnown = true},
        {.name = "outdated query crashing",
         .setUp =
             [=](Machine& machine) {
                 machine.native.keg(nginx);
                 machine.native.installed({nginx});
                 // Leaves updatesKnown false, which tells an unanswered query apart from a report
                 // that lists nothing.
                 machine.native.misbehave("outdated --json=v2 --formula",
                                          "echo 'Error: undefined method' >&2; kill -SEGV $$");
                 // Answers the catalog query without error, so the crashed outdated query is the
                 // only source of issues.
                 machine.native.misbehave("info --json=v2 --formula nginx httpd php mysql postgresql mariadb "
                                          "percona-server composer",
                                          "echo '{\"formulae\":[]}'");
             },
         .items =
             [](const Machine& machine) {
                 return items({probeItems(machine), brewPass(machine.native, true)});
             },
         .issues =
             [](const Machine&) {
                 return std::vector<std::string>{"Update availability unknown. brew outdated --json=v2 exited with "
                                                 "status 11. Error: undefined method\n"};
             },
         .installed =
             [](const Machine& machine) { return std::vector<std::string>{machine.native.prefix + ":nginx"}; }},
    };
}

TEST(StackDiscovery, ScenarioTable) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        // A new machine for each row, so no file or override carries over to the next one.
        Machine machine;
        scenario.setUp(machine);
        Recorder recorder;
        const Snapshot snapshot = machine.stack().discover(scenario.extended, recorder.progress());

        // The expectations are computed after setUp because they name the prefixes of this
        // machine.
        EXPECT_EQ(passItems(recorder.items, machine), scenario.items(machine));
        expectEveryCheckingClosed(recorder.items);
        // The probes come first and in order, then the skipped items of a missing Homebrew, in order.
        const std::vector<std::string> probes = probeItems(machine);
        // Holds the text of every recorded item, unfiltered and in order of arrival.
        std::vector<std::string> head;
        for (const DiscoveryActivity& item : recorder.items) {
            head.push_back(text(item));
        }
        // Stops the test here if there are fewer than four items, since the iterator arithmetic
        // below would run past the end.
        ASSERT_GE(head.size(), probes.size());
        EXPECT_EQ(std::vector<std::string>(head.begin(), head.begin() + 4), probes);
        std::vector<std::string> skipped;
        std::copy_if(head.begin(), head.end(), std::back_inserter(skipped),
                     [](const std::string& item) { return item.ends_with("| skipped"); });
        if (!skipped.empty()) {
            // The slice right after the four probes must be exactly the skipped items. With no
            // Homebrew that is places 4 to 7; with only the Intel one it is places 4 and 5, ahead
            // of any item of the Intel pass.
            EXPECT_EQ(std::vector<std::string>(head.begin() + 4, head.begin() + 4 + static_cast<long>(skipped.size())),
                      skipped);
        }

        // Compares vectors, so the order of the issues counts as well as their text.
        EXPECT_EQ(snapshot.issues, scenario.issues(machine));
        if (scenario.installed) {
            EXPECT_EQ(homebrewIDs(snapshot), scenario.installed(machine));
        }
        // A copy, because the scenario is const and the ids depend on the machine.
        std::vector<Update> expectedUpdates = scenario.updates;
        for (Update& update : expectedUpdates) {
            update.installationID = machine.native.prefix + ":php@8.3";
        }
        EXPECT_EQ(snapshot.updates, expectedUpdates);
        EXPECT_EQ(snapshot.updatesKnown, scenario.updatesKnown);
        EXPECT_EQ(!snapshot.catalog.empty(), scenario.catalog);
        EXPECT_TRUE(snapshot.checkedAt);

        // Worked out from the brew programs that are on disk after setUp, native first. With only
        // the Intel one left this is a single x86_64 entry.
        std::vector<Brew> expectedBrews;
        for (const Location* location : {&machine.native, &machine.intel}) {
            if (fs::exists(location->brew())) {
                expectedBrews.push_back(
                    Brew{location->brew(), location->prefix, location == &machine.native ? "arm64" : "x86_64"});
            }
        }
        EXPECT_EQ(snapshot.brews, expectedBrews);
        // Every Homebrew installation was inspected (the controlled kinds come back with a service) and
        // comes before the other stacks' tools.
        for (const Installation& installation : snapshot.installed) {
            // Formulae without a service, such as composer, are passed over, as they have nothing
            // to show here.
            if (installation.brew && ComponentRules::supportsService(installation.formula)) {
                EXPECT_TRUE(installation.service) << installation.id();
            }
        }
        // If there are no other tools, this is the end of the list and the check below holds for
        // an empty range.
        const auto firstOther = std::find_if(snapshot.installed.begin(), snapshot.installed.end(),
                                             [](const Installation& installation) { return !installation.brew; });
        EXPECT_TRUE(std::all_of(firstOther, snapshot.installed.end(),
                                [](const Installation& installation) { return !installation.brew; }));
    }
}

TEST(StackDiscovery, WithoutACallbackTheSnapshotIsTheSame) {
    Machine machine;
    machine.native.keg({"nginx", "1.27.4", {"bin/nginx"}});
    // The programs may stay empty here, because installed does not use them; the keg on disk has
    // them.
    machine.native.installed({{"nginx", "1.27.4", {}}});
    Recorder recorder;
    // Both passes run on the same unchanged machine, so the callback is the only difference
    // between them.
    Snapshot with = machine.stack().discover(false, recorder.progress());
    Snapshot without = machine.stack().discover(false, nullptr);
    with.checkedAt.reset();
    without.checkedAt.reset();
    EXPECT_EQ(with.brews, without.brews);
    EXPECT_EQ(with.installed, without.installed);
    EXPECT_EQ(with.issues, without.issues);
    // Makes sure the first pass did report something; otherwise the two passes would not differ in
    // the way the test means to compare.
    EXPECT_FALSE(recorder.items.empty());
}

TEST(StackDiscovery, ACallbackThatThrowsDoesNotStopThePass) {
    Machine machine;
    machine.native.keg({"nginx", "1.27.4", {"bin/nginx"}});
    // The callback throws for every item, from the first probe on, and the extended pass also
    // takes it through the catalog and the updates.
    const Snapshot snapshot = machine.stack().discover(
        true, [](const DiscoveryActivity&) { throw std::runtime_error("the view went away"); });
    // brew still gives its empty default answer, so nginx is found through its keg in the Cellar,
    // after the callback has already thrown.
    EXPECT_EQ(homebrewIDs(snapshot), std::vector<std::string>{machine.native.prefix + ":nginx"});
    EXPECT_TRUE(snapshot.checkedAt);
}

// A brew that hangs is stopped at the client's time limit; the queries that run beside it are not held
// up by it, and everything else is still in the snapshot.
TEST(StackDiscovery, HangingQueriesEndAtTheirTimeLimitTogether) {
    Machine machine;
    machine.native.keg({"php@8.3", "8.3.10", {"bin/php", "sbin/php-fpm"}});
    machine.native.installed({{"php@8.3", "8.3.10", {}}});
    // Each hanging query notes when it starts and when its time limit cuts it.
    const std::string hang = "trap 'echo cut >> \"$here/events.log\"; kill $!; exit 1' TERM; "
                             "echo started >> \"$here/events.log\"; sleep 120 & wait";
    // The sleep runs in the background because a shell handles a trap at once while in wait, but
    // only after a foreground command has ended. The trap also kills the sleep, so it does not
    // linger for two minutes after the cut.
    machine.native.misbehave("services list --json", hang);
    machine.native.misbehave("outdated --json=v2 --formula", hang);
    // The catalog is answered at once, so exactly two queries hang and no third issue appears.
    machine.native.misbehave(
        "info --json=v2 --formula nginx httpd php mysql postgresql mariadb percona-server composer",
        "echo '{\"formulae\":[]}'");
    Recorder recorder;
    // The steady clock is not moved by changes to the system time, so the measured span can be
    // trusted as elapsed time.
    const auto started = std::chrono::steady_clock::now();
    const Snapshot snapshot = machine.stack().discover(true, recorder.progress());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // The service issue comes before the update issue, although both queries run out at about the
    // same time.
    EXPECT_EQ(snapshot.issues, (std::vector<std::string>{
                                   machine.native.prefix + " service metadata. brew services list timed out.",
                                   "Update availability unknown. brew outdated --json=v2 timed out.",
                               }));
    EXPECT_EQ(homebrewIDs(snapshot), std::vector<std::string>{machine.native.prefix + ":php@8.3"});
    EXPECT_FALSE(snapshot.updatesKnown);
    // A query that was cut off must still close its item, or a view that shows the progress would
    // wait for it forever.
    expectEveryCheckingClosed(recorder.items);
    // Both limits ran at once: the second query had started before the first was cut. One after the
    // other, the first would be cut before the second started.
    EXPECT_EQ(testing::readFile(machine.native.prefix + "/events.log"), "started\nstarted\ncut\ncut\n");
    // Cut at their limit, well before the two minutes they would hang.
    EXPECT_GE(seconds, HomebrewProvider::queryTimeout - 0.1) << seconds;
    // Leaves room for a slow machine. Two limits one after the other would take about twice the
    // limit and still pass, so it is the event log and not this bound that shows the overlap.
    EXPECT_LT(seconds, HomebrewProvider::queryTimeout * 4) << seconds;
}

// The registered sites are the model's own scans: the pass reports no item of them and never reads the
// state store, so neither sites it could scan nor a preferences file it cannot read change anything.
TEST(StackDiscovery, ThePassLeavesTheRegisteredSitesToTheModel) {
    Machine machine;
    machine.native.keg({"nginx", "1.27.4", {"bin/nginx"}});
    machine.native.installed({{"nginx", "1.27.4", {}}});
    const std::string sites = machine.scripted.paths().root + "/sites";
    // Marker files of a Laravel application and of a Python virtual environment, so a scan of this
    // site would have something to find.
    for (const char* marker : {"shop/artisan", "shop/bootstrap/app.php", "shop/.venv/pyvenv.cfg"}) {
        fs::create_directories(fs::path(sites + "/" + marker).parent_path());
        writeFile(sites + "/" + marker, "");
    }
    const Project shop = Project::make("Shop", sites + "/shop", sites + "/shop/public", "shop.test", 18080, "", "");
    // One Stack serves both rounds, so the test writes to the same preferences path that this
    // Stack would read.
    const Stack stack = machine.stack();
    stack.store.prepare();
    // Saved through the store, so the first round uses a file in the form the program itself
    // writes.
    stack.store.save(Preferences{.projects = {shop}});

    // The good contents are read here, before the loop starts to overwrite the file.
    const std::vector<std::pair<std::string, std::string>> preferences = {
        {"one registered site", testing::readFile(stack.store.preferencesPath())},
        {"an unreadable preferences file", R"({"projects": [{"id": "not a uuid"}]})"},
    };
    for (const auto& [what, contents] : preferences) {
        SCOPED_TRACE(what);
        writeFile(stack.store.preferencesPath(), contents);
        Recorder recorder;
        const Snapshot snapshot = stack.discover(false, recorder.progress());
        EXPECT_EQ(std::count_if(recorder.items.begin(), recorder.items.end(), siteScan), 0);
        // The streamed message is evaluated only on failure, when there is at least one issue, so
        // front() is never called on an empty list.
        EXPECT_TRUE(snapshot.issues.empty()) << snapshot.issues.front();
        EXPECT_EQ(homebrewIDs(snapshot), std::vector<std::string>{machine.native.prefix + ":nginx"});
    }
}

// Needs no machine: it sorts a handmade list with the comparison that Stack provides for its
// installations.
TEST(StackDiscovery, FinalOrder) {
    const Brew brew{"/opt/homebrew/bin/brew", "/opt/homebrew", "arm64"};
    const auto homebrew = [&](Component component, const std::string& formula, const std::string& version) {
        return Installation{
            .component = component, .formula = formula, .providerID = brew.prefix, .version = version, .brew = brew};
    };
    // Has no brew, and its formula is the raw name of the component, so the Apache outside
    // Homebrew reads "apache" while the Homebrew one reads "httpd".
    const auto other = [](Component component, const std::string& path, const std::string& version) {
        return Installation{
            .component = component, .formula = rawValue(component), .providerID = path, .version = version};
    };
    std::vector<Installation> installed{
        other(Component::apache, "/usr/sbin/httpd", "2.4.62"),
        homebrew(Component::percona, "percona-server", "8.0.40"),
        homebrew(Component::php, "php@8.9", "8.9.3"),
        other(Component::python, "/usr/bin/python3", "3.11.2"),
        homebrew(Component::php, "php", "8.10.0"),
        homebrew(Component::composer, "composer", "2.8.6"),
        homebrew(Component::postgresql, "postgresql@16", "16.8"),
        other(Component::perl, "/usr/bin/perl", "5.36.0"),
        homebrew(Component::mysql, "mysql", "9.2.0"),
        homebrew(Component::mariadb, "mariadb", "11.4.5"),
        homebrew(Component::nginx, "nginx", "1.27.4"),
        homebrew(Component::apache, "httpd", "2.4.63"),
    };
    // A stable sort keeps entries that compare equal in the order in which they were collected.
    std::stable_sort(installed.begin(), installed.end(), Stack::installedBefore);
    std::vector<std::string> order;
    for (const Installation& installation : installed) {
        order.push_back(installation.formula + " " + installation.version);
    }
    // The nine Homebrew entries come first and the three others after them, so the second Apache
    // stands behind postgresql@16. Each part is ordered by component. Within php, 8.10.0 comes
    // before 8.9.3; for newest first the parts must be compared as numbers, since as text 8.9.3 is
    // the greater.
    EXPECT_EQ(order, (std::vector<std::string>{"httpd 2.4.63", "composer 2.8.6", "mariadb 11.4.5", "mysql 9.2.0",
                                               "nginx 1.27.4", "php 8.10.0", "php@8.9 8.9.3", "percona-server 8.0.40",
                                               "postgresql@16 16.8", "apache 2.4.62", "perl 5.36.0", "python 3.11.2"}));
}

} // namespace
} // namespace fenmarl
