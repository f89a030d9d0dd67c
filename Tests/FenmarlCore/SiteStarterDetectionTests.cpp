// Framework detection on temporary site trees: which marker sets count, where they are looked for,
// which links hide them, and the progress items of a scan.

#include "FenmarlCore/SiteStarterDetection.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;
using State = DiscoveryActivity::State;

// A set counts only when all of its files are present. The WordPress set may lie in the site
// folder or in the document root, while the Laravel set counts in the site folder alone.
const std::vector<std::string> wordPress{"wp-load.php", "wp-includes/version.php", "wp-admin/admin.php"};
const std::vector<std::string> laravel{"artisan", "bootstrap/app.php"};
const std::vector<std::string> codeIgniter{"spark", "app/Config/Paths.php"};

// Parent folders are created first, and an existing folder is no error for create_directories, so
// several marker sets can be laid over the same site. The file content is the same everywhere, so
// the cases differ only in paths and file types.
void files(const std::string& folder, const std::vector<std::string>& relative) {
    for (const std::string& name : relative) {
        fs::create_directories(fs::path(folder + "/" + name).parent_path());
        writeFile(folder + "/" + name, "<?php\n");
    }
}

// Only the two paths vary between projects. Name, host name and port are the same for all of them,
// so the tests identify results by project id.
Project site(const std::string& directory, const std::string& documentRoot) {
    return Project::make("site", directory, documentRoot, "site.test", 18080, "php", "nginx");
}

// Turns an item into one comparable line such as "No registered sites | skipped". It also expects
// every item to belong to the sites check; that expectation is not fatal, so the line is still
// returned and recorded.
std::string text(const DiscoveryActivity& activity) {
    EXPECT_EQ(activity.check(), DiscoveryCheck::sites);
    const char* state = activity.state == State::checking  ? "checking"
                        : activity.state == State::checked ? "checked"
                                                           : "skipped";
    return activity.target() + " | " + state;
}

struct Recorder {
    std::vector<std::string> items;
    DiscoveryProgress progress() {
        // The callback keeps a pointer to this Recorder, so the Recorder must stay alive and in
        // place for as long as the scan may call it.
        return [this](const DiscoveryActivity& activity) { items.push_back(text(activity)); };
    }
};

struct Case {
    std::string name;
    // Builds the tree under `base` and returns the site's folder and document root.
    std::function<std::pair<std::string, std::string>(const std::string& base)> tree;
    // nullopt means that the project has no entry in the result at all.
    std::optional<SiteStarter> expected;
};

TEST(SiteStarterDetection, MarkerSetsLinksAndPlaces) {
    const std::vector<Case> cases{
        {"Laravel",
         [](const std::string& base) {
             // The public folder is never created here: the markers in the site folder are enough,
             // and a missing document root does not spoil the match.
             files(base + "/site", laravel);
             return std::pair{base + "/site", base + "/site/public"};
         },
         SiteStarter::laravel},
        {"CodeIgniter 4",
         [](const std::string& base) {
             files(base + "/site", codeIgniter);
             return std::pair{base + "/site", base + "/site/public"};
         },
         SiteStarter::codeIgniter},
        {"WordPress in the folder",
         [](const std::string& base) {
             files(base + "/site", wordPress);
             return std::pair{base + "/site", base + "/site"};
         },
         SiteStarter::wordPress},
        {"WordPress in the document root below the folder",
         [](const std::string& base) {
             // The site folder itself holds no marker, so this match can come only from the
             // document root.
             files(base + "/site/web", wordPress);
             return std::pair{base + "/site", base + "/site/web"};
         },
         SiteStarter::wordPress},
        {"WordPress wins over Laravel and CodeIgniter",
         [](const std::string& base) {
             // All three sets are complete in one folder, so the result depends on precedence
             // alone.
             files(base + "/site", laravel);
             files(base + "/site", codeIgniter);
             files(base + "/site", wordPress);
             return std::pair{base + "/site", base + "/site/public"};
         },
         SiteStarter::wordPress},
        {"Laravel wins over CodeIgniter",
         [](const std::string& base) {
             files(base + "/site", codeIgniter);
             files(base + "/site", laravel);
             return std::pair{base + "/site", base + "/site/public"};
         },
         SiteStarter::laravel},
        {"an incomplete set is no framework",
         [](const std::string& base) {
             // Each set lacks one file: Laravel bootstrap/app.php, CodeIgniter
             // app/Config/Paths.php and WordPress wp-includes/version.php. Partial matches must
             // not add up to a framework.
             files(base + "/site", {"artisan", "spark", "wp-load.php", "wp-admin/admin.php"});
             return std::pair{base + "/site", base + "/site/public"};
         },
         std::nullopt},
        {"Laravel markers only in the document root",
         [](const std::string& base) {
             // The set is complete but in the wrong place: unlike WordPress, Laravel is not looked
             // for in the document root.
             files(base + "/site/public", laravel);
             return std::pair{base + "/site", base + "/site/public"};
         },
         std::nullopt},
        {"artisan is a folder",
         [](const std::string& base) {
             files(base + "/site", {"bootstrap/app.php"});
             // The path exists under the right name, so a plain existence test would wrongly
             // accept it; a marker has to be a file.
             fs::create_directories(base + "/site/artisan");
             return std::pair{base + "/site", base + "/site/public"};
         },
         std::nullopt},
        {"artisan is a symbolic link to a file elsewhere",
         [](const std::string& base) {
             files(base + "/site", {"bootstrap/app.php"});
             files(base + "/elsewhere", {"artisan"});
             // The link target is a real file, so following the link would complete the Laravel
             // set. The marker must be refused because it is a link.
             fs::create_symlink(base + "/elsewhere/artisan", base + "/site/artisan");
             return std::pair{base + "/site", base + "/site/public"};
         },
         std::nullopt},
        {"a marker reached through a linked folder",
         [](const std::string& base) {
             files(base + "/site", {"spark"});
             files(base + "/elsewhere", {"Config/Paths.php"});
             // Here app/Config/Paths.php is a regular file at its end, but the path to it passes
             // through the link "app". Testing only the last component would miss this, so the
             // folders between the root and the marker count too.
             fs::create_symlink(base + "/elsewhere", base + "/site/app");
             return std::pair{base + "/site", base + "/site/public"};
         },
         std::nullopt},
        {"a WordPress document root that is a link to another tree",
         [](const std::string& base) {
             files(base + "/wordpress", wordPress);
             fs::create_directories(base + "/site");
             fs::create_symlink(base + "/wordpress", base + "/site/web");
             return std::pair{base + "/site", base + "/site/web"};
         },
         SiteStarter::wordPress}, // the root itself may be a link; only the parts below it may not
        {"the site folder is a symbolic link to a Laravel project",
         [](const std::string& base) {
             files(base + "/project", laravel);
             // A linked site folder is accepted in the same way as a linked document root, because
             // the markers below it are real files.
             fs::create_symlink(base + "/project", base + "/site");
             return std::pair{base + "/site", base + "/site/public"};
         },
         SiteStarter::laravel},
        {"a missing folder",
         [](const std::string& base) {
             // A folder that does not exist must give an empty result; an exception from discover
             // would fail the test.
             return std::pair{base + "/gone", base + "/gone/public"};
         },
         std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case gets its own directory, so markers from one tree cannot complete a set in the
        // next.
        TemporaryDirectory base;
        const auto [directory, documentRoot] = each.tree(base.path());
        const Project project = site(directory, documentRoot);
        // A null callback is allowed: discovery then runs without reporting progress.
        const std::map<Uuid, SiteStarter> found = SiteStarterDetection::discover({project}, nullptr);
        if (each.expected) {
            // Comparing the whole map catches a wrong framework, a wrong id and any additional
            // entry.
            EXPECT_EQ(found, (std::map<Uuid, SiteStarter>{{project.id, *each.expected}}));
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
}

// A relative folder is refused before it is resolved, even when it would lead to a real project
// from the current directory.
TEST(SiteStarterDetection, RelativeFolderHasNoFramework) {
    TemporaryDirectory base;
    files(base / "site", laravel);
    const fs::path before = fs::current_path();
    // With this as the current directory, "site" would lead to the Laravel tree just built, so an
    // empty result cannot be blamed on a missing folder. The setting belongs to the whole process,
    // which is why the old path is saved first and restored before the expectations.
    fs::current_path(base.path());
    const auto found = SiteStarterDetection::discover({site("site", "site/public")}, nullptr);
    fs::current_path(before);
    EXPECT_TRUE(found.empty());
    // The same folder given absolutely is found, so it is the relative form alone that is refused.
    EXPECT_EQ(SiteStarterDetection::discover({site(base / "site", base / "site/public")}, nullptr).size(), 1u);
}

TEST(SiteStarterDetection, NothingToExamineIsOneSkippedItem) {
    Recorder none;
    // An empty list still reports one item, so the progress display receives a line even when
    // there is no work.
    EXPECT_TRUE(SiteStarterDetection::discover({}, none.progress()).empty());
    EXPECT_EQ(none.items, std::vector<std::string>{"No registered sites | skipped"});

    // A recorded framework is never looked at again, whatever the folder holds.
    TemporaryDirectory base;
    files(base / "site", laravel);
    Project recorded = site(base / "site", base / "site/public");
    // The recorded value differs from what the folder holds. If the folder were examined, Laravel
    // would show up in the result; the empty map shows that it was skipped and that recorded
    // frameworks are not repeated in it.
    recorded.phpFramework = SiteStarter::wordPress;
    Recorder all;
    // Two recorded sites still give a single skipped item, not one for each site.
    EXPECT_TRUE(SiteStarterDetection::discover({recorded, recorded}, all.progress()).empty());
    EXPECT_EQ(all.items, std::vector<std::string>{"Frameworks already recorded | skipped"});
}

TEST(SiteStarterDetection, SitesInOrderWithTheirItems) {
    TemporaryDirectory base;
    files(base / "blog/web", wordPress);
    files(base / "shop", laravel);
    files(base / "plain", {"index.php"});
    // This project shares its folder with shop but already has a framework. Were it scanned, the
    // shop lines would appear twice in the items and its id would be in the map.
    Project recorded = site(base / "shop", base / "shop/public");
    recorded.phpFramework = SiteStarter::codeIgniter;
    const Project blog = site(base / "blog", base / "blog/web");
    const Project shop = site(base / "shop", base / "shop/public");
    const Project plain = site(base / "plain", base / "plain");

    Recorder recorder;
    const auto found = SiteStarterDetection::discover({blog, recorded, shop, plain}, recorder.progress());
    // The plain site is examined and reported but has no entry, since index.php is not a marker.
    EXPECT_EQ(found, (std::map<Uuid, SiteStarter>{{blog.id, SiteStarter::wordPress}, {shop.id, SiteStarter::laravel}}));
    // The document root's pair of items is nested inside the folder's pair, and sites follow the
    // order of the input. Two sites with four items and one with two make ten lines; the recorded
    // site adds none. Finding Laravel in the shop folder does not leave out its document root
    // items.
    EXPECT_EQ(recorder.items, (std::vector<std::string>{
                                  base / "blog | checking",
                                  base / "blog/web | checking",
                                  base / "blog/web | checked",
                                  base / "blog | checked",
                                  base / "shop | checking",
                                  base / "shop/public | checking",
                                  base / "shop/public | checked",
                                  base / "shop | checked",
                                  // a document root equal to the folder is not tested twice
                                  base / "plain | checking",
                                  base / "plain | checked",
                              }));
}

TEST(SiteStarterDetection, ACallbackThatThrowsChangesNothing) {
    TemporaryDirectory base;
    files(base / "shop", laravel);
    const Project shop = site(base / "shop", base / "shop/public");
    int calls = 0;
    const auto found = SiteStarterDetection::discover({shop}, [&calls](const DiscoveryActivity&) {
        // Counting comes before the throw, so calls that fail are counted as well.
        ++calls;
        throw std::runtime_error("the checklist went away");
    });
    // The exception must neither leave discover nor cost the site its result.
    EXPECT_EQ(found, (std::map<Uuid, SiteStarter>{{shop.id, SiteStarter::laravel}}));
    // Four calls are "checking" and "checked" for both the folder and the document root. A scan
    // that stopped reporting after the first exception would give 1.
    EXPECT_EQ(calls, 4);
}

} // namespace
} // namespace fenmarl
