// New sites built by real Composer and PHP, run by an ordinary user, offline: the "composer" the
// installer is given is a small PHP script of the test's that writes Composer's configuration into
// the COMPOSER_HOME it is handed (a path repository of the fixture packages under
// Fixtures/Starters, copied rather than linked, and Packagist off) and then hands over to the real
// Composer with its network disabled. Also WordPress through the installer with real tar and PHP and
// a curl stand-in that serves a small release.

#include "FenmarlCore/SiteStarterInstaller/SiteStarterInstaller.hpp"

#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/WordPressStarter/ReleaseArchive.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* php = "/usr/bin/php";
constexpr const char* composer = "/usr/bin/composer";

// What the Composer stand-in does around the real Composer; PHP statements, with $project the
// folder Composer is asked to create.
struct ComposerScript {
    // False leaves Packagist switched off as the only repository entry, so Composer has nowhere to
    // find the package and exits with status 1.
    bool repository = true; // offer the fixture packages
    std::string before;     // runs before Composer (a statement ending in "exit(…);" skips it)
    std::string after;      // runs after a successful Composer
};

// Builds a single-quoted PHP literal. PHP treats only the backslash and the single quote specially
// there, so escaping those two is enough: it's becomes 'it\'s', and a dollar sign in a path stays
// plain text.
std::string phpQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

class SiteStarterInstallerIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // PHP is started as a program and must be executable. Composer is passed to PHP as a
        // script, so being readable is enough.
        if (::access(php, X_OK) != 0 || ::access(composer, R_OK) != 0) {
            GTEST_SKIP() << "PHP's command line and Composer are needed.";
        }
        fs::create_directories(folder / "home");
        // The installer accepts only a parent folder that already exists, so it has to be made
        // before any site is created.
        fs::create_directories(parent);
    }

    // Writes the Composer stand-in; it records its arguments and environment in "composer-call".
    std::string composerScript(const ComposerScript& script) const {
        const std::string fixtures = std::string(FENMARL_TEST_FIXTURES) + "/Starters";
        // Entries for the PHP array in the configuration. Each one ends in a comma and a space, so
        // the packagist.org entry can follow directly whether there are two packages or none.
        std::string repositories;
        if (script.repository) {
            for (const char* package : {"laravel", "codeigniter"}) {
                repositories += "['type' => 'path', 'url' => " + phpQuoted(fixtures + "/" + package) +
                                ", 'options' => ['symlink' => false]], ";
            }
        }
        const std::string path = folder / "composer-stand-in.php";
        // Element 0 of $argv is the script itself, so $argv[9] is the ninth argument, the project
        // folder. The call is recorded first, so a record exists even when the "before" statements
        // exit. The configuration must be in COMPOSER_HOME before the real Composer starts,
        // because Composer reads it from there. A failing Composer ends the script with its own
        // status, which is how that status reaches the installer and why the "after" statements
        // see only a finished project.
        writeFile(path, "<?php\n"
                        "$project = $argv[9];\n"
                        "$call = json_encode(['arguments' => array_slice($argv, 1), 'directory' => getcwd(),\n"
                        "    'environment' => getenv()]);\n"
                        "file_put_contents(" +
                            phpQuoted(folder / "composer-call") + ", $call);\n" + script.before +
                            "\n"
                            "$home = getenv('COMPOSER_HOME');\n"
                            "mkdir($home, 0700);\n"
                            "file_put_contents($home . '/config.json', json_encode(['repositories' => [" +
                            repositories +
                            "['packagist.org' => false]]]));\n"
                            "$environment = getenv();\n"
                            "$environment['COMPOSER_DISABLE_NETWORK'] = '1';\n"
                            "$composer = proc_open(array_merge([PHP_BINARY, " +
                            phpQuoted(composer) +
                            "], array_slice($argv, 1)),\n"
                            "    [0 => STDIN, 1 => STDOUT, 2 => STDERR], $pipes, null, $environment);\n"
                            "$status = proc_close($composer);\n"
                            "if ($status !== 0) { exit($status); }\n" +
                            script.after + "\n");
        return path;
    }

    SiteStarterInstaller installer() const {
        PlatformPaths paths = PlatformPaths::linux(folder / "root");
        // The path stays empty in the base fixture, which keeps the platform's own curl path; the
        // WordPress fixture fills it in during SetUp.
        if (!curl.empty()) {
            paths.curl = curl;
        }
        return SiteStarterInstaller{CommandRunner(folder / "home", paths)};
    }

    // Gives a record whose document root is the "public" folder directly inside the site, the
    // layout the installer insists on. The name "blog" leads to the hostname blog.test and the
    // folder "blog" under the parent.
    Project site(const std::string& name, int port = 18080) const {
        const std::string directory = parent + "/" + name;
        return Project::make(name, directory, directory + "/public", name + ".test", port, "php", "nginx");
    }

    std::string create(SiteStarter starter, const Project& project, const ComposerScript& script = {},
                       double timeout = SiteStarterInstaller::defaultComposerTimeout) {
        SiteStarterInstaller builder = installer();
        builder.composerTimeout = timeout;
        const std::string stand = composerScript(script);
        return messageOf([&] {
            builder.create(starter, project, php, stand, folder / "prefix", [this](const std::string& line) {
                const std::lock_guard lock(mutex);
                lines.push_back(line);
            });
        });
    }

    // The folders beside the new site, the site itself included when it was published.
    std::vector<std::string> besideTheSite() const {
        // Hidden names are listed too, so a staging folder left behind shows up here and fails the
        // comparison. Sorting is needed because directory iteration has no fixed order.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(parent)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay declared before the parent path, whose initializer uses it; members are
    // initialized in the order of their declaration.
    TemporaryDirectory folder;
    std::string parent = folder / "sites";
    std::string curl;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(SiteStarterInstallerIntegration, BuildsALaravelSiteWithComposerAndPublishesItComplete) {
    ASSERT_EQ(create(SiteStarter::laravel, site("blog")), "(no error)");

    const std::string site = parent + "/blog";
    EXPECT_EQ(besideTheSite(), std::vector<std::string>{"blog"});
    EXPECT_EQ(readFile(site + "/public/index.php"), "<?php\necho 'Laravel starter';\n");
    EXPECT_TRUE(fs::is_regular_file(site + "/vendor/autoload.php"));
    EXPECT_TRUE(fs::is_regular_file(site + "/composer.lock"));
    EXPECT_FALSE(fs::is_symlink(site));

    const std::string environment = readFile(site + "/.env");
    // Searching for the prefix with "base64:" passes over the commented and lower case key lines
    // that the fixture template also contains.
    const std::size_t keyStart = environment.find("APP_KEY=base64:");
    ASSERT_NE(keyStart, std::string::npos) << environment;
    // Skips the 8 characters of "APP_KEY=" and takes 51: 7 for "base64:" and 44 for the Base64
    // text of 32 bytes.
    const std::string key = environment.substr(keyStart + 8, 51);
    // The whole file is compared, with the random key put back in, so an extra, lost or reordered
    // line fails. The template's lines come first, near misses such as "app_key" and
    // "SESSION_DRIVER " included, and the five settings follow in sorted order.
    EXPECT_EQ(environment, "APP_NAME=Laravel\n"
                           "APP_ENV=local\n"
                           "APP_DEBUG=true\n"
                           "\n"
                           "# APP_KEY=commented\n"
                           "app_key=lower\n"
                           "SESSION_DRIVER =spaced\n"
                           "DB_CONNECTION=sqlite\n"
                           "\n"
                           "APP_KEY=" +
                               key +
                               "\n"
                               "APP_URL=http://blog.test:18080/\n"
                               "CACHE_STORE=file\n"
                               "QUEUE_CONNECTION=sync\n"
                               "SESSION_DRIVER=file\n");
    // Thirty-two bytes are ten groups of three and two bytes over, which gives 40 + 3 characters
    // and one "=". The \z allows no line break after it.
    EXPECT_TRUE(regexMatches(R"(^base64:[A-Za-z0-9+/]{43}=\z)", key)) << key;
    struct stat info {};
    ASSERT_EQ(::stat((site + "/.env").c_str(), &info), 0);
    // The file holds the application key, so only its owner may read or write it. The mask 07777
    // also catches the set-user-ID, set-group-ID and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Composer's own lines reached the caller as they came.
    const std::lock_guard lock(mutex);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Installing laravel/laravel (12.1.0)"), lines.end());
}

TEST_F(SiteStarterInstallerIntegration, RunsComposerWithTheFixedArgumentsAndEnvironmentInTheStagingFolder) {
    for (const SiteStarter starter : {SiteStarter::laravel, SiteStarter::codeIgniter}) {
        SCOPED_TRACE(rawValue(starter));
        // The second starter uses the same folder name, and a target that already exists would be
        // refused before Composer is started.
        fs::remove_all(parent + "/site");
        ASSERT_EQ(create(starter, site("site")), "(no error)");
        const nlohmann::json call = nlohmann::json::parse(readFile(folder / "composer-call"));
        const std::string staging = call.at("directory");
        // The name ends in a UUID in upper case: eight hexadecimal digits, three groups of four,
        // then twelve.
        EXPECT_TRUE(regexMatches(
            "^" + parent + "/\\.fenmarl-works-starter-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\z", staging))
            << staging;
        const std::vector<std::string> expected =
            starter == SiteStarter::laravel
                ? std::vector<std::string>{"create-project",     "--no-interaction", "--no-ansi",     "--no-progress",
                                           "--no-plugins",       "--no-scripts",     "--prefer-dist", "laravel/laravel",
                                           staging + "/project", "^12.0 || ^13.0"}
                : std::vector<std::string>{"create-project",     "--no-interaction",
                                           "--no-ansi",          "--no-progress",
                                           "--no-plugins",       "--no-scripts",
                                           "--prefer-dist",      "codeigniter4/appstarter",
                                           staging + "/project", "^4.7"};
        EXPECT_EQ(call.at("arguments").get<std::vector<std::string>>(), expected);
        const nlohmann::json& environment = call.at("environment");
        // The slash operator binds tighter than the plus, so the temporary folder is joined to the
        // long text first and "/usr/bin:" is put in front of the result.
        EXPECT_EQ(environment.at("PATH"), "/usr/bin:" + folder / "prefix/bin:/usr/bin:/bin:/usr/sbin:/sbin");
        // Lying inside the staging folder, this keeps the user's own Composer configuration out of
        // the build and disappears together with the staging folder.
        EXPECT_EQ(environment.at("COMPOSER_HOME"), staging + "/composer-home");
        EXPECT_EQ(environment.at("COMPOSER_PROCESS_TIMEOUT"), "120");
        EXPECT_EQ(environment.at("COMPOSER_NO_INTERACTION"), "1");
        EXPECT_EQ(environment.at("COMPOSER_FUND"), "0");
        EXPECT_EQ(besideTheSite(), std::vector<std::string>{"site"});
    }
}

TEST_F(SiteStarterInstallerIntegration, BuildsACodeIgniterSiteWithTheWholeTemplateAndItsBaseAddress) {
    ASSERT_EQ(create(SiteStarter::codeIgniter, site("shop")), "(no error)");
    const std::string site = parent + "/shop";
    EXPECT_EQ(besideTheSite(), std::vector<std::string>{"shop"});
    // The template is named "env" without a dot. It is read from the fixture rather than repeated
    // here, so editing the fixture does not break the comparison.
    const std::string templateText = readFile(std::string(FENMARL_TEST_FIXTURES) + "/Starters/codeigniter/env");
    EXPECT_EQ(readFile(site + "/.env"),
              templateText + "\napp.baseURL = 'http://shop.test:18080/'\napp.indexPage = ''\n");
    EXPECT_EQ(readFile(site + "/public/index.php"), "<?php\necho 'CodeIgniter starter';\n");
    EXPECT_TRUE(fs::is_regular_file(site + "/vendor/autoload.php"));
    EXPECT_TRUE(fs::is_regular_file(site + "/composer.lock"));
}

TEST_F(SiteStarterInstallerIntegration, NothingIsPublishedAndNoStagingFolderRemainsWhenABuildFails) {
    struct Case {
        std::string name;
        SiteStarter starter;
        ComposerScript script;
        // Only the start is compared, because Composer's own output or the random staging path can
        // follow it.
        std::string message; // the start of the error
        double timeout = SiteStarterInstaller::defaultComposerTimeout;
    };
    // Each case spoils one thing, either around Composer or in a project it has just finished. In
    // the two link cases the moved folder keeps its full contents, so it is the link itself that
    // is refused. PHP turns \xff in the double-quoted text into the byte 0xFF, which UTF-8 never
    // contains; such a template is reported in the same words as a missing one.
    const std::vector<Case> cases = {
        {"Composer finds no package",
         SiteStarter::laravel,
         {false, "", ""},
         "Install Laravel with Composer exited with status 1. "},
        {"Composer runs out of time",
         SiteStarter::codeIgniter,
         {true, "sleep(30);", ""},
         "Install CodeIgniter 4 with Composer timed out.",
         1},
        {"a .env already in the project",
         SiteStarter::laravel,
         {true, "", "file_put_contents($project . '/.env', \"APP_KEY=shipped\\n\");"},
         "The file changed outside Kestrow. Review it again at " + parent + "/.fenmarl-works-starter-"},
        {"no autoloader",
         SiteStarter::codeIgniter,
         {true, "", "unlink($project . '/vendor/autoload.php');"},
         "Composer did not produce the autoloader and dependency lock file."},
        {"no lock file",
         SiteStarter::laravel,
         {true, "", "unlink($project . '/composer.lock');"},
         "Composer did not produce the autoloader and dependency lock file."},
        {"no template",
         SiteStarter::laravel,
         {true, "", "unlink($project . '/.env.example');"},
         "The starter environment template is missing."},
        {"a template that is not UTF-8",
         SiteStarter::codeIgniter,
         {true, "", "file_put_contents($project . '/env', \"app.name = '\\xff'\\n\");"},
         "The starter environment template is missing."},
        {"a project folder that is a link",
         SiteStarter::codeIgniter,
         {true, "", "rename($project, $project . '-real'); symlink($project . '-real', $project);"},
         "The framework installation did not produce the expected project directory."},
        {"a public folder that is a link",
         SiteStarter::laravel,
         {true, "", "rename($project . '/public', $project . '/web'); symlink('web', $project . '/public');"},
         "The download did not produce a complete project with a public PHP entry point."},
        {"no entry point",
         SiteStarter::codeIgniter,
         {true, "", "unlink($project . '/public/index.php');"},
         "The download did not produce a complete project with a public PHP entry point."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One site name serves for all the cases, since a failed build must leave the target free
        // for the next.
        const std::string message = create(c.starter, site("site"), c.script, c.timeout);
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_TRUE(besideTheSite().empty());
    }
}

TEST_F(SiteStarterInstallerIntegration, AFolderMadeMeanwhileAtTheTargetIsLeftAsItWas) {
    const std::string target = parent + "/blog";
    // An empty folder is the one a plain rename would quietly replace.
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty folder" : "folder with a file");
        // Clears the folder left by the first pass. Otherwise the target would be refused as
        // already in use, before the build, and publishing would not be reached.
        fs::remove_all(target);
        ComposerScript script;
        script.after = "mkdir(" + phpQuoted(target) + ");";
        if (!empty) {
            script.after += " file_put_contents(" + phpQuoted(target + "/mine.txt") + ", \"someone else's\\n\");";
        }
        EXPECT_EQ(create(SiteStarter::laravel, site("blog"), script),
                  "Publish the new site folder without replacing existing files failed for " + target +
                      ". File exists");
        EXPECT_EQ(besideTheSite(), std::vector<std::string>{"blog"});
        std::vector<std::string> inside;
        for (const auto& entry : fs::directory_iterator(target)) {
            inside.push_back(entry.path().filename().string());
        }
        // Nothing from the finished build may have been moved or merged into the folder that was
        // there first.
        EXPECT_EQ(inside, empty ? std::vector<std::string>{} : std::vector<std::string>{"mine.txt"});
        if (!empty) {
            EXPECT_EQ(readFile(target + "/mine.txt"), "someone else's\n");
        }
    }
}

class SiteStarterInstallerWordPress : public SiteStarterInstallerIntegration {
protected:
    void SetUp() override {
        SiteStarterInstallerIntegration::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so the derived one has to
        // ask whether the test was skipped before it goes on.
        if (IsSkipped()) {
            return;
        }
        if (::access("/usr/bin/tar", X_OK) != 0) {
            GTEST_SKIP() << "tar is needed.";
        }
        // Copies the served archive to curl's --output and prints the final address, as curl's
        // --write-out would; without an archive to serve it fails as curl does on an HTTP error.
        curl = writeScript(folder / "curl", "out=''; previous=''\n"
                                            "for argument in \"$@\"; do\n"
                                            "    [ \"$previous\" = --output ] && out=$argument\n"
                                            "    previous=$argument\n"
                                            "done\n"
                                            "cp '" +
                                                folder / "served.tar.gz" +
                                                "' \"$out\" 2>/dev/null || { echo 'curl: (22) The requested URL "
                                                "returned error: 404' >&2; exit 22; }\n"
                                                "echo https://wordpress.org/latest.tar.gz\n");
    }

    std::string createWordPress() {
        const SiteStarterInstaller builder = installer();
        return messageOf([&] {
            builder.create(SiteStarter::wordPress, site("news"), php, std::nullopt, folder / "prefix",
                           [this](const std::string& line) {
                               const std::lock_guard lock(mutex);
                               lines.push_back(line);
                           });
        });
    }
};

TEST_F(SiteStarterInstallerWordPress, PublishesTheReleaseWithoutAnEnvironmentFile) {
    layOutRelease(folder / "tree");
    makeArchive(folder / "tree", folder / "served.tar.gz");
    ASSERT_EQ(createWordPress(), "(no error)");
    const std::string site = parent + "/news";
    EXPECT_EQ(besideTheSite(), std::vector<std::string>{"news"});
    EXPECT_EQ(readFile(site + "/public/index.php"), "<?php require __DIR__ . '/wp-blog-header.php';\n");
    EXPECT_TRUE(fs::is_regular_file(site + "/public/wp-config-sample.php"));
    EXPECT_FALSE(fs::exists(site + "/.env"));
    // The downloaded archive must not be published along with the site.
    EXPECT_FALSE(fs::exists(site + "/wordpress.tar.gz"));
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(SiteStarterInstallerWordPress, AFailedDownloadLeavesNothingBehind) {
    EXPECT_EQ(createWordPress(), "Download WordPress exited with status 22. curl: (22) The requested URL returned "
                                 "error: 404\n");
    EXPECT_TRUE(besideTheSite().empty());
}

} // namespace
} // namespace fenmarl::testing
