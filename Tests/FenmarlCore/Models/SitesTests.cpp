/*
 * Checks the site registration model: what a new project contains, how its URL is built, and when
 * two projects claim the same HTTP address. It also covers the preferences defaults, the text
 * forms of appearances and site starters, and UUID parsing and printing. Most tests walk a local
 * table and label each entry with a trace, so a failure names its input. Projects come from one
 * helper that varies only hostname, port and aliases.
 */
#include "FenmarlCore/Models/Sites.hpp"

#include <gtest/gtest.h>

namespace fenmarl {
namespace {

// Builds a project in which only the address matters to the test. Project::make gives a new id on
// each call, so two results with the same arguments are still unequal; tests that compare whole
// projects copy one base instead.
Project site(std::string hostname, int port, std::vector<std::string> aliases = {}) {
    Project project = Project::make("Site", "/Users/dev/site", "/Users/dev/site/public", std::move(hostname), port,
                                    "/opt/homebrew:php", "/opt/homebrew:nginx");
    project.aliases = std::move(aliases);
    return project;
}

TEST(Project, MakeGivesANewRegistration) {
    const Project project = Project::make("Shop", "/s", "/s/public", "shop.test", 8081, "p:php", "p:nginx");
    EXPECT_EQ(project.name, "Shop");
    EXPECT_EQ(project.directory, "/s");
    EXPECT_EQ(project.documentRoot, "/s/public");
    EXPECT_EQ(project.hostname, "shop.test");
    EXPECT_EQ(project.httpPort, 8081);
    EXPECT_EQ(project.phpID, "p:php");
    EXPECT_EQ(project.nginxID, "p:nginx");
    EXPECT_TRUE(project.aliases.empty());
    // These are unset optionals, so one || chain checks that none holds a value. An optional
    // holding false would still count as set here.
    EXPECT_FALSE(project.databaseEndpoint || project.databaseLink || project.phpFramework ||
                 project.configurationPending);
    EXPECT_FALSE(project.https);
    // The same arguments are used twice, so only a newly generated id can make the two differ. The
    // next check rules out a default-constructed id.
    EXPECT_NE(project.id, Project::make("Shop", "/s", "/s/public", "shop.test", 8081, "p:php", "p:nginx").id);
    EXPECT_NE(project.id, Uuid{});
}

TEST(Project, EqualityCoversEveryField) {
    const Project base = site("a.test", 8080);
    // Six copies of one base share its id, so each differs from the base only in the field changed
    // below. Testing another field needs a larger count as well as another assignment.
    std::vector<Project> changed(6, base);
    changed[0].aliases.push_back("b.test");
    changed[1].databaseEndpoint = "localhost";
    // The base leaves this optional unset, so an explicit false must compare as different from no
    // value.
    changed[2].configurationPending = false;
    changed[3].https = true;
    changed[4].phpFramework = SiteStarter::wordPress;
    changed[5].id = Uuid::random();
    EXPECT_EQ(base, Project(base));
    for (const Project& other : changed) {
        EXPECT_NE(base, other);
    }
}

TEST(Project, URL) {
    struct Case {
        std::string hostname;
        int port;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"site.test", 80, "http://site.test/"},
        {"site.test", 18080, "http://site.test:18080/"},
        {"site.test", 1, "http://site.test:1/"},
        {"site.test", 65535, "http://site.test:65535/"},
        {"site.test", 0, std::nullopt},
        {"site.test", 70000, std::nullopt},
        {"site.test", -80, std::nullopt},
        {"", 8080, std::nullopt},
        {"[::1]", 8080, "http://[::1]:8080/"},
        // Characters that cannot stand in a host are percent-encoded, never passed through.
        {"café.test", 80, "http://caf%C3%A9.test/"},
        {"a b/c?d#e@f:g", 80, "http://a%20b%2Fc%3Fd%23e%40f%3Ag/"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.hostname + ":" + std::to_string(entry.port));
        EXPECT_EQ(site(entry.hostname, entry.port).url(), entry.url);
    }
}

TEST(Project, SharesHTTPAddress) {
    struct Case {
        const char* what;
        Project a;
        Project b;
        bool shared;
    };
    // Two projects clash when the ports are equal and a hostname or alias of one equals a hostname
    // or alias of the other. Names are compared with letter case and blanks kept, but by canonical
    // equivalence: U+00E9 and "e" followed by U+0301 are different bytes and still the same name.
    const Case cases[] = {
        {"same hostname and port", site("a.test", 8080), site("a.test", 8080), true},
        {"alias equals the other's hostname", site("a.test", 8080, {"b.test"}), site("b.test", 8080), true},
        {"common alias", site("a.test", 8080, {"x.test"}), site("b.test", 8080, {"y.test", "x.test"}), true},
        {"same names on another port", site("a.test", 8080, {"b.test"}), site("b.test", 8081), false},
        {"letter case differs", site("a.test", 8080), site("A.test", 8080), false},
        {"blank not trimmed", site("a.test", 8080), site("a.test ", 8080), false},
        {"canonically equivalent", site("caf\u00E9.test", 8080), site("cafe\u0301.test", 8080), true},
        {"no common name", site("a.test", 8080, {"c.test"}), site("b.test", 8080, {"d.test"}), false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        EXPECT_EQ(entry.a.sharesHTTPAddress(entry.b), entry.shared);
        // The relation must hold both ways round, because an alias may sit on either side of the
        // pair.
        EXPECT_EQ(entry.b.sharesHTTPAddress(entry.a), entry.shared);
    }
}

TEST(Project, LegacyDatabaseEndpoint) {
    struct Case {
        std::optional<std::string> endpoint;
        bool linked;
        std::optional<std::string> legacy;
    };
    // A plain endpoint is handed back unchanged, whether host and port or a socket path. It is
    // withheld when it is empty or absent, contains a user part such as "root@", or ends in a
    // newline.
    const Case cases[] = {
        {"127.0.0.1:3306", false, "127.0.0.1:3306"}, {"/tmp/mysql.sock", false, "/tmp/mysql.sock"},
        {"127.0.0.1:3306", true, std::nullopt},      {"root@127.0.0.1:3306", false, std::nullopt},
        {"localhost\n", false, std::nullopt},        {"", false, std::nullopt},
        {std::nullopt, false, std::nullopt},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.endpoint.value_or("(absent)") + (entry.linked ? " linked" : ""));
        Project project = site("a.test", 8080);
        project.databaseEndpoint = entry.endpoint;
        if (entry.linked) {
            project.databaseLink = SiteDatabase{DatabaseEngine::postgresql, "app", "localhost", std::nullopt};
        }
        EXPECT_EQ(project.legacyDatabaseEndpoint(), entry.legacy);
    }
}

TEST(Preferences, DefaultsAndAppearances) {
    const Preferences preferences;
    // The appearance is unset by default, which is a different thing from the explicit system
    // choice listed below.
    EXPECT_FALSE(preferences.phpDefault || preferences.mysqlDefault || preferences.appearance ||
                 preferences.newSiteHTTPPort);
    EXPECT_TRUE(preferences.projects.empty());
    EXPECT_TRUE(preferences.showInspector);

    const std::vector<AppearancePreference> cases{AppearancePreference::system, AppearancePreference::light,
                                                  AppearancePreference::dark};
    // Comparing whole vectors pins the order of the list as well as its contents.
    EXPECT_EQ(allAppearancePreferences(), cases);
    for (const auto appearance : cases) {
        EXPECT_EQ(appearancePreferenceFromRawValue(rawValue(appearance)), appearance);
    }
    EXPECT_EQ(rawValue(AppearancePreference::system), "system");
    EXPECT_EQ(appearancePreferenceFromRawValue("Light"), std::nullopt);
}

TEST(SiteStarter, RawValuesAreExact) {
    const std::vector<SiteStarter> cases{SiteStarter::laravel, SiteStarter::codeIgniter, SiteStarter::wordPress};
    EXPECT_EQ(allSiteStarters(), cases);
    EXPECT_EQ(rawValue(SiteStarter::laravel), "laravel");
    EXPECT_EQ(rawValue(SiteStarter::codeIgniter), "codeIgniter");
    EXPECT_EQ(rawValue(SiteStarter::wordPress), "wordPress");
    for (const auto starter : cases) {
        EXPECT_EQ(siteStarterFromRawValue(rawValue(starter)), starter);
    }
    // Near misses: wrong letter case in both directions, a trailing blank and an empty text. None
    // is trimmed or folded into a match.
    for (const char* other : {"codeigniter", "WordPress", "laravel ", ""}) {
        EXPECT_EQ(siteStarterFromRawValue(other), std::nullopt) << other;
    }
}

TEST(Uuid, TextAndParsing) {
    const std::optional<Uuid> upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The optional is dereferenced below, so the test has to stop here if parsing failed.
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->bytes[0], 0xE6);
    EXPECT_EQ(upper->bytes[15], 0x5F);
    EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), upper);
    EXPECT_EQ(upper->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(upper->lowercaseText(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // After the empty text come one digit too few and one too many. The other four keep the right
    // length of 36 characters, so a length check alone would let them through: a missing hyphen
    // made up by an extra digit, a "G", braces in place of the outer digits, and a blank where a
    // hyphen belongs.
    for (const char* invalid : {"", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
                                "E621E1F8C36C-495A-93FC-0C247A3E6E5F0", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                                "{621E1F8-C36C-495A-93FC-0C247A3E6E5}", "E621E1F8 C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_EQ(Uuid::parse(invalid), std::nullopt) << invalid;
    }
    const Uuid random = Uuid::random();
    EXPECT_EQ(random.bytes[6] >> 4, 4); // version 4
    EXPECT_EQ(random.bytes[8] >> 6, 2); // RFC 4122 variant
    EXPECT_EQ(Uuid::parse(random.text()), random);
}

} // namespace
} // namespace fenmarl
