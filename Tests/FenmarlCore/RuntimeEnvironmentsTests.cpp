// Runtime environments on temporary site trees: the Python virtual environments and the Perl local
// library at their fixed places, the interpreter each Python one uses, what a link or an unreadable
// configuration hides, and the order and progress items of a scan.

#include "FenmarlCore/RuntimeEnvironments.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;
using State = DiscoveryActivity::State;

// Missing parent folders are made first, so a case can name a deep path such as .venv/bin/python
// in one call. Permissions are set last and replace the whole mode, so the execute bits don't
// depend on the umask of the test run.
void file(const std::string& path, const std::string& contents = "", bool executable = false) {
    fs::create_directories(fs::path(path).parent_path());
    writeFile(path, contents);
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// The folder is handed on as given, links and trailing slash included. Its public subfolder is
// only named: no test here creates it.
Project site(const std::string& name, const std::string& directory) {
    return Project::make(name, directory, directory + "/public", name + ".test", 18080, "php", "nginx");
}

// An environment as "<component> <path relative to root> <interpreter relative to root, or as given>".
std::string brief(const RuntimeEnvironment& environment, const std::string& root) {
    // The slash in the prefix keeps a sibling such as /t/site2 from being cut when root is
    // /t/site. /t/site/.venv becomes .venv, and a path outside root stays whole.
    const auto relative = [&](const std::string& path) {
        return path.starts_with(root + "/") ? path.substr(root.size() + 1) : path;
    };
    return rawValue(environment.component) + " " + relative(environment.path) + " " +
           (environment.interpreter ? relative(*environment.interpreter) : "-");
}

// One row of the table: tree fills two existing, empty sibling folders, root being the site and
// outside a place beyond it. Expected briefs write OUTSIDE for the second, whose real path differs
// between runs.
struct Case {
    std::string name;
    std::function<void(const std::string& root, const std::string& outside)> tree;
    std::vector<std::string> expected; // briefs, in order
};

TEST(RuntimeEnvironments, FixedPlacesAndInterpreters) {
    const auto venv = [](const std::string& folder, const std::string& configuration) {
        file(folder + "/pyvenv.cfg", configuration);
    };
    const std::vector<Case> cases{
        {"both .venv and venv, .venv first",
         [&](const std::string& root, const std::string&) {
             // venv is created before .venv, so the expected order can't come from the order of
             // creation. It has no bin folder, and its brief ends in "-": the home line alone
             // yields no interpreter.
             venv(root + "/venv", "home = /usr/bin\n");
             venv(root + "/.venv", "home = /usr/bin\n");
             file(root + "/.venv/bin/python", "", true);
         },
         {"python .venv .venv/bin/python", "python venv -"}},
        {"the interpreter pyvenv.cfg names wins over the environment's own",
         [&](const std::string& root, const std::string& outside) {
             file(outside + "/python3.11", "", false); // existing is enough; it need not be executable
             // The executable line stands between two others, so its value has to end at the line
             // break. The executable bin/python made next would be reported if the named file
             // didn't win.
             venv(root + "/.venv", "home = /usr/bin\nexecutable = " + outside + "/python3.11\ncommand = x\n");
             file(root + "/.venv/bin/python", "", true);
         },
         {"python .venv OUTSIDE/python3.11"}},
        {"blanks and a carriage return around the named interpreter",
         [&](const std::string& root, const std::string& outside) {
             file(outside + "/python3.12");
             // There is no bin/python to fall back on, so a value that kept a blank or the
             // carriage return would name no existing file and the brief would end in "-".
             venv(root + "/.venv", "executable\t=   " + outside + "/python3.12  \r\n");
         },
         {"python .venv OUTSIDE/python3.12"}},
        {"a named interpreter that does not exist falls back to bin/python",
         [&](const std::string& root, const std::string& outside) {
             venv(root + "/.venv", "executable = " + outside + "/missing\n");
             file(root + "/.venv/bin/python", "", true);
             // Both fallbacks are executable here, so the result shows that python is tried before
             // python3.
             file(root + "/.venv/bin/python3", "", true);
         },
         {"python .venv .venv/bin/python"}},
        {"then to bin/python3",
         [&](const std::string& root, const std::string&) {
             venv(root + "/.venv", "executable = relative/python\n");
             // Existing is enough for the interpreter the configuration names, but not for the
             // fallbacks: this one lacks the execute bits and is passed over for python3.
             file(root + "/.venv/bin/python", "", false);
             file(root + "/.venv/bin/python3", "", true);
         },
         {"python .venv .venv/bin/python3"}},
        {"no executable interpreter: reported without one",
         [&](const std::string& root, const std::string&) {
             // An empty pyvenv.cfg still marks an environment; its presence counts, not its
             // contents.
             venv(root + "/venv", "");
             file(root + "/venv/bin/python", "", false);
         },
         {"python venv -"}},
        {"ill-formed UTF-8 before the executable line",
         [&](const std::string& root, const std::string& outside) {
             file(outside + "/python3");
             // None of these three bytes can stand here in valid UTF-8. They must neither hide the
             // environment nor stop the later executable line from being read.
             venv(root + "/.venv", "prompt = \xff\xfe\x80\nexecutable = " + outside + "/python3\n");
         },
         {"python .venv OUTSIDE/python3"}},
        {"bin/python without pyvenv.cfg",
         [&](const std::string& root, const std::string&) { file(root + "/.venv/bin/python", "", true); },
         {}},
        {"venv is a symbolic link to a real environment",
         [&](const std::string& root, const std::string& outside) {
             venv(outside + "/env", "home = /usr/bin\n");
             // The target is a complete environment, so following the link would report "python
             // venv -".
             fs::create_symlink(outside + "/env", root + "/venv");
         },
         {}},
        {"pyvenv.cfg is a symbolic link",
         [&](const std::string& root, const std::string& outside) {
             file(outside + "/pyvenv.cfg", "home = /usr/bin\n");
             fs::create_directories(root + "/.venv");
             // Here the .venv folder is real and only the configuration is a link, which is enough
             // to hide the environment.
             fs::create_symlink(outside + "/pyvenv.cfg", root + "/.venv/pyvenv.cfg");
         },
         {}},
        {"pyvenv.cfg over 2,000,000 bytes",
         [&](const std::string& root, const std::string&) { venv(root + "/.venv", std::string(2'000'001, '#')); },
         {}},
        {"pyvenv.cfg of exactly 2,000,000 bytes",
         [&](const std::string& root, const std::string&) { venv(root + "/.venv", std::string(2'000'000, '#')); },
         {"python .venv -"}},
        {"pyvenv.cfg with a second hard link",
         [&](const std::string& root, const std::string& outside) {
             venv(root + "/.venv", "home = /usr/bin\n");
             // The file stays a regular one inside the site, so only its link count, now 2, sets
             // it apart. Both names lie under the same temporary folder, as a hard link can't
             // cross file systems.
             fs::create_hard_link(root + "/.venv/pyvenv.cfg", outside + "/pyvenv.cfg");
         },
         {}},
        {"Perl library with a cpanfile, after the Python environments",
         [&](const std::string& root, const std::string&) {
             fs::create_directories(root + "/local/lib/perl5");
             file(root + "/cpanfile", "requires 'Plack';\n");
             venv(root + "/venv", "");
         },
         {"python venv -", "perl local/lib/perl5 -"}},
        {"Perl library without a cpanfile",
         [&](const std::string& root, const std::string&) { fs::create_directories(root + "/local/lib/perl5"); },
         {}},
        {"Perl library that is a file",
         [&](const std::string& root, const std::string&) {
             // The cpanfile is present, so the empty result can only come from perl5 not being a
             // folder.
             file(root + "/local/lib/perl5");
             file(root + "/cpanfile");
         },
         {}},
        {"Perl library reached through a linked folder",
         [&](const std::string& root, const std::string& outside) {
             fs::create_directories(outside + "/local/lib/perl5");
             // The link sits at local, above a real perl5 folder, so looking at the last path
             // component alone would not notice it.
             fs::create_symlink(outside + "/local", root + "/local");
             file(root + "/cpanfile");
         },
         {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A new folder for each case keeps the trees of earlier rows out of the scan.
        TemporaryDirectory base;
        const std::string root = base / "site";
        const std::string outside = base / "outside";
        fs::create_directories(root);
        fs::create_directories(outside);
        each.tree(root, outside);
        const Project project = site("site", root);
        std::vector<std::string> briefs;
        // The second argument is empty: a scan needs no progress callback.
        for (const RuntimeEnvironment& environment : RuntimeEnvironments::discover(std::vector<Project>{project}, {})) {
            EXPECT_EQ(environment.projectID, project.id);
            EXPECT_EQ(environment.project, "site");
            std::string line = brief(environment, root);
            // Paths under root are already shortened by brief, so what remains to be masked is the
            // interpreter outside the site. One replacement is enough for that.
            if (line.find(outside) != std::string::npos) {
                line.replace(line.find(outside), outside.size(), "OUTSIDE");
            }
            briefs.push_back(line);
        }
        EXPECT_EQ(briefs, each.expected);
    }
}

// A site folder reached through a link is scanned at its resolved place, and every path and item
// names that place.
TEST(RuntimeEnvironments, SitesInOrderUnderTheirResolvedFolders) {
    TemporaryDirectory base;
    const std::string api = base / "projects/api";
    const std::string tools = base / "tools";
    file(api + "/.venv/pyvenv.cfg", "home = /usr/bin\n");
    fs::create_directories(tools + "/local/lib/perl5");
    file(tools + "/cpanfile");
    fs::create_symlink(api, base / "api-link");
    // Both the link and the trailing slash must be gone from the results. The expected paths are
    // built from base, so they match only if base itself has no link in its path.
    const Project first = site("API", base / "api-link/");
    const Project second = site("Tools", tools);

    std::vector<std::string> items;
    const auto environments = RuntimeEnvironments::discover({first, second}, [&items](const DiscoveryActivity& item) {
        EXPECT_EQ(item.check(), DiscoveryCheck::environments);
        items.push_back(item.target() + (item.state == State::checking ? " checking" : " checked"));
    });
    // Each site is finished before the next begins, in the order given to discover, and the item
    // for the first names the resolved folder instead of api-link.
    EXPECT_EQ(items,
              (std::vector<std::string>{api + " checking", api + " checked", tools + " checking", tools + " checked"}));
    // A fatal check, since the lines below index both elements.
    ASSERT_EQ(environments.size(), 2u);
    EXPECT_EQ(environments[0], (RuntimeEnvironment{first.id, "API", Component::python, api + "/.venv", std::nullopt}));
    EXPECT_EQ(environments[1],
              (RuntimeEnvironment{second.id, "Tools", Component::perl, tools + "/local/lib/perl5", std::nullopt}));
    // The identifier joins the project's id and the resolved path with a colon, so it doesn't
    // contain the link's name either.
    EXPECT_EQ(environments[0].id(), first.id.text() + ":" + api + "/.venv");
}

TEST(RuntimeEnvironments, EmptyListAndAThrowingCallback) {
    std::vector<DiscoveryActivity> items;
    // With no sites the callback still runs once, with a skipped item in place of a checking and
    // checked pair.
    EXPECT_TRUE(
        RuntimeEnvironments::discover({}, [&items](const DiscoveryActivity& item) { items.push_back(item); }).empty());
    EXPECT_EQ(items, (std::vector<DiscoveryActivity>{
                         {{DiscoveryCheck::environments, "No registered sites"}, State::skipped}}));

    TemporaryDirectory base;
    file(base / "site/venv/pyvenv.cfg");
    // The callback throws on every call. The exception must not leave discover, and the
    // environment must still be found and returned.
    const auto environments = RuntimeEnvironments::discover(
        {site("site", base / "site")}, [](const DiscoveryActivity&) { throw std::runtime_error("gone"); });
    ASSERT_EQ(environments.size(), 1u);
    EXPECT_EQ(environments[0].path, base / "site/venv");
}

} // namespace
} // namespace fenmarl
