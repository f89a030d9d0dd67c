#include "FenmarlCore/Persistence/JSONCoding.hpp"

#include "FenmarlCore/Models/Sites.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace fenmarl {
namespace {

using nlohmann::json;
using testing::messageOf;

std::string goldenOneProject() {
    return testing::readFile(FENMARL_TEST_FIXTURES "/Preferences/one-project.json");
}

// The value the golden file holds: one site with aliases and a database link; `mysqlDefault`
// and `databaseEndpoint` absent.
Preferences oneProjectPreferences() {
    Project project;
    project.id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    project.name = "Café \"Noir\"\t2";
    project.directory = "/Users/dev/Sites/café";
    project.documentRoot = "/Users/dev/Sites/café/public";
    project.hostname = "cafe.test";
    project.httpPort = 8080;
    project.phpID = "/opt/homebrew:php@8.3";
    project.nginxID = "/opt/homebrew:nginx";
    project.aliases = {"www.cafe.test", "api.cafe.test"};
    project.databaseLink = SiteDatabase{DatabaseEngine::mysql, "cafe_db", "127.0.0.1:3306", "cafe"};
    project.phpFramework = SiteStarter::laravel;
    project.configurationPending = true;
    project.https = false;

    Preferences preferences;
    preferences.phpDefault = "/opt/homebrew:php@8.3";
    preferences.projects = {project};
    preferences.showInspector = false;
    preferences.appearance = AppearancePreference::dark;
    preferences.newSiteHTTPPort = 8080;
    return preferences;
}

TEST(PreferencesEncoding, OneProjectMatchesTheGoldenFileByteForByte) {
    EXPECT_EQ(encodePrettySorted(preferencesToJSON(oneProjectPreferences())), goldenOneProject());
}

TEST(PreferencesEncoding, DefaultPreferencesWriteAnEmptyProjectsArray) {
    EXPECT_EQ(encodePrettySorted(json(Preferences{})), "{\n  \"projects\" : [\n\n  ],\n  \"showInspector\" : true\n}");
}

TEST(PreferencesEncoding, NewProjectLeavesOutEveryAbsentOptional) {
    const Project project = Project::make("Site", "/s", "/s/public", "site.test", 8080, "p:php", "p:nginx");
    const json written = projectToJSON(project);
    for (const char* key : {"databaseEndpoint", "databaseLink", "phpFramework", "configurationPending"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    EXPECT_EQ(written.at("aliases"), json::array());
    EXPECT_EQ(written.at("https"), false);
    EXPECT_EQ(written.at("id"), project.id.text());
}

TEST(PreferencesDecoding, GoldenFileReadsBackToTheSameValue) {
    const Preferences expected = oneProjectPreferences();
    const Preferences read = preferencesFromBytes(goldenOneProject());
    EXPECT_EQ(read.phpDefault, expected.phpDefault);
    EXPECT_EQ(read.mysqlDefault, std::nullopt);
    EXPECT_EQ(read.projects, expected.projects);
    EXPECT_EQ(read.showInspector, expected.showInspector);
    EXPECT_EQ(read.appearance, expected.appearance);
    EXPECT_EQ(read.newSiteHTTPPort, expected.newSiteHTTPPort);
    EXPECT_EQ(encodePrettySorted(preferencesToJSON(read)), goldenOneProject());
}

struct ReadFailure {
    const char* what;
    std::function<void(json&)> damage;
    const char* message;
};

TEST(PreferencesDecoding, DamagedDocumentsFailWholeWithTheKeyPath) {
    const ReadFailure cases[] = {
        {"aliases missing", [](json& j) { j["projects"][0].erase("aliases"); },
         "The preferences could not be read: key \"aliases\" is missing at projects[0]."},
        {"https missing", [](json& j) { j["projects"][0].erase("https"); },
         "The preferences could not be read: key \"https\" is missing at projects[0]."},
        {"showInspector missing", [](json& j) { j.erase("showInspector"); },
         "The preferences could not be read: key \"showInspector\" is missing."},
        {"projects missing", [](json& j) { j.erase("projects"); },
         "The preferences could not be read: key \"projects\" is missing."},
        {"engine missing", [](json& j) { j["projects"][0]["databaseLink"].erase("engine"); },
         "The preferences could not be read: key \"engine\" is missing at projects[0].databaseLink."},
        {"endpoint missing", [](json& j) { j["projects"][0]["databaseLink"].erase("endpoint"); },
         "The preferences could not be read: key \"endpoint\" is missing at projects[0].databaseLink."},
        {"port as text", [](json& j) { j["projects"][0]["httpPort"] = "8080"; },
         "The preferences could not be read: key \"httpPort\" at projects[0] must be an integer, not a string."},
        {"fractional port", [](json& j) { j["projects"][0]["httpPort"] = 80.5; },
         "The preferences could not be read: key \"httpPort\" at projects[0] must be an integer, not a fractional "
         "number."},
        {"port beyond int", [](json& j) { j["newSiteHTTPPort"] = 4294967296LL; },
         "The preferences could not be read: key \"newSiteHTTPPort\" holds an integer out of range."},
        {"required key null", [](json& j) { j["projects"][0]["aliases"] = nullptr; },
         "The preferences could not be read: key \"aliases\" at projects[0] must be an array, not null."},
        {"alias not a string", [](json& j) { j["projects"][0]["aliases"][1] = 5; },
         "The preferences could not be read: the value at projects[0].aliases[1] must be a string, not an integer."},
        {"Boolean as number", [](json& j) { j["showInspector"] = 1; },
         "The preferences could not be read: key \"showInspector\" must be a Boolean, not an integer."},
        {"optional of the wrong type", [](json& j) { j["projects"][0]["configurationPending"] = "yes"; },
         "The preferences could not be read: key \"configurationPending\" at projects[0] must be a Boolean, not a "
         "string."},
        {"link not an object", [](json& j) { j["projects"][0]["databaseLink"] = "127.0.0.1"; },
         "The preferences could not be read: key \"databaseLink\" at projects[0] must be an object, not a string."},
        {"project not an object", [](json& j) { j["projects"][0] = "site"; },
         "The preferences could not be read: the value at projects[0] must be an object, not a string."},
        {"unknown framework", [](json& j) { j["projects"][0]["phpFramework"] = "symfony"; },
         "The preferences could not be read: key \"phpFramework\" at projects[0] names no known case: "
         "\"symfony\"."},
        {"framework in other case", [](json& j) { j["projects"][0]["phpFramework"] = "Laravel"; },
         "The preferences could not be read: key \"phpFramework\" at projects[0] names no known case: "
         "\"Laravel\"."},
        {"unknown appearance", [](json& j) { j["appearance"] = "Dark"; },
         "The preferences could not be read: key \"appearance\" names no known case: \"Dark\"."},
        {"unknown engine", [](json& j) { j["projects"][0]["databaseLink"]["engine"] = "oracle"; },
         "The preferences could not be read: key \"engine\" at projects[0].databaseLink names no known case: "
         "\"oracle\"."},
        {"short UUID", [](json& j) { j["projects"][0]["id"] = "E621E1F8-C36C-495A-93FC-0C247A3E6E5"; },
         "The preferences could not be read: key \"id\" at projects[0] is not a valid UUID: "
         "\"E621E1F8-C36C-495A-93FC-0C247A3E6E5\"."},
        {"first failing field wins",
         [](json& j) {
             j["projects"][0]["id"] = "not-a-uuid";
             j["projects"][0].erase("aliases");
         },
         "The preferences could not be read: key \"id\" at projects[0] is not a valid UUID: \"not-a-uuid\"."},
        {"top level an array", [](json& j) { j = json::array(); },
         "The preferences could not be read: the top level must be an object, not an array."},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        json document = json::parse(goldenOneProject());
        entry.damage(document);
        EXPECT_EQ(messageOf([&] { preferencesFromJSON(document); }), entry.message);
        EXPECT_EQ(messageOf([&] { preferencesFromBytes(document.dump()); }), entry.message);
    }
}

TEST(PreferencesDecoding, MalformedBytesFailAsInvalidJSON) {
    for (const char* bytes : {"", "{", "{\"projects\": [], \"showInspector\": true} x", "{'a': 1}"}) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(messageOf([&] {
                        preferencesFromBytes(bytes);
                    }).starts_with("The preferences could not be read: the data is not valid JSON ("));
    }
}

// Whatever the bytes, reading gives preferences or the reader's own sentence, never the JSON
// library's exception (which no caller catching FenmarlError would see).
TEST(PreferencesDecoding, EveryRefusalOfTheParserOrTheReaderIsTheReadersSentence) {
    const std::string tail = R"(,"projects":[],"showInspector":true})";
    const std::string siteTail = R"(}],"showInspector":true})";
    const std::string site = R"({"projects":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a",)"
                             R"("directory":"/a","documentRoot":"/a","hostname":"a.test","phpID":"p",)"
                             R"("nginxID":"n","aliases":[],"https":false,"httpPort":)";
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const struct {
        const char* fault;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"number too large for a double", "1e999",
         "The preferences could not be read: the data holds a number out of range (number overflow parsing "
         "'1e999')."},
        {"port too large for a double", R"({"newSiteHTTPPort" : 1e999)" + tail,
         "The preferences could not be read: the data holds a number out of range (number overflow parsing "
         "'1e999')."},
        {"negative port too large for a double", site + "-1e999" + siteTail,
         "The preferences could not be read: the data holds a number out of range (number overflow parsing "
         "'-1e999')."},
        {"integer beyond 64 bits", site + "99999999999999999999999" + siteTail,
         "The preferences could not be read: key \"httpPort\" at projects[0] must be an integer, not a fractional "
         "number."},
        {"integer beyond int", R"({"newSiteHTTPPort" : 4294967296)" + tail,
         "The preferences could not be read: key \"newSiteHTTPPort\" holds an integer out of range."},
        {"fractional port", R"({"newSiteHTTPPort" : 1e300)" + tail,
         "The preferences could not be read: key \"newSiteHTTPPort\" must be an integer, not a fractional number."},
        {"wrong type", R"({"phpDefault" : ["php"])" + tail,
         "The preferences could not be read: key \"phpDefault\" must be a string, not an array."},
        {"deep nesting", deep, "The preferences could not be read: the top level must be an object, not an array."},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(messageOf([&] { preferencesFromBytes(item.bytes); }), item.message) << item.fault;
    }

    // Refused by the parser; where it stopped is its own detail.
    const struct {
        const char* fault;
        std::string bytes;
    } malformed[] = {
        {"invalid UTF-8 in a value", "{\"phpDefault\" : \"\xff\"" + tail},
        {"invalid UTF-8 in a key", "{\"\xc3\x28\" : 1" + tail},
        {"truncated UTF-8", "{\"phpDefault\" : \"caf\xc3\"" + tail},
        {"deep nesting left open", std::string(100'000, '{')},
        {"deep nesting left open in a value", R"({"phpDefault" : )" + std::string(100'000, '[')},
    };
    for (const auto& item : malformed) {
        EXPECT_TRUE(messageOf([&] {
                        preferencesFromBytes(item.bytes);
                    }).starts_with("The preferences could not be read: the data is not valid JSON ("))
            << item.fault;
    }
}

struct AbsentCase {
    const char* pointer;
    std::function<bool(const Preferences&)> absent;
};

TEST(PreferencesDecoding, OptionalKeysMissingOrNullReadAsAbsent) {
    const auto project = [](const Preferences& p) { return p.projects.at(0); };
    const AbsentCase cases[] = {
        {"/phpDefault", [](const Preferences& p) { return !p.phpDefault; }},
        {"/appearance", [](const Preferences& p) { return !p.appearance; }},
        {"/newSiteHTTPPort", [](const Preferences& p) { return !p.newSiteHTTPPort; }},
        {"/projects/0/configurationPending", [&](const Preferences& p) { return !project(p).configurationPending; }},
        {"/projects/0/phpFramework", [&](const Preferences& p) { return !project(p).phpFramework; }},
        {"/projects/0/databaseLink", [&](const Preferences& p) { return !project(p).databaseLink; }},
        {"/projects/0/databaseLink/name", [&](const Preferences& p) { return !project(p).databaseLink->name; }},
        {"/projects/0/databaseLink/username", [&](const Preferences& p) { return !project(p).databaseLink->username; }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.pointer);
        const json::json_pointer pointer(entry.pointer);
        json missing = json::parse(goldenOneProject());
        missing.at(pointer.parent_pointer()).erase(pointer.back());
        EXPECT_TRUE(entry.absent(preferencesFromJSON(missing)));
        json null = json::parse(goldenOneProject());
        null[pointer] = nullptr;
        EXPECT_TRUE(entry.absent(preferencesFromJSON(null)));
    }
    json nullEndpoint = json::parse(goldenOneProject());
    nullEndpoint["projects"][0]["databaseEndpoint"] = nullptr;
    nullEndpoint["mysqlDefault"] = nullptr;
    const Preferences read = preferencesFromJSON(nullEndpoint);
    EXPECT_FALSE(read.projects.at(0).databaseEndpoint);
    EXPECT_FALSE(read.mysqlDefault);
}

TEST(PreferencesDecoding, UnknownKeysAreIgnoredAndLowerCaseUUIDsAccepted) {
    json document = json::parse(goldenOneProject());
    document["futureSetting"] = {{"nested", true}};
    document["projects"][0]["futureFlag"] = 1;
    document["projects"][0]["databaseLink"]["password"] = "never stored";
    document["projects"][0]["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    const Preferences read = preferencesFromJSON(document);
    EXPECT_EQ(read.projects, oneProjectPreferences().projects);
    EXPECT_EQ(encodePrettySorted(preferencesToJSON(read)), goldenOneProject());
}

TEST(PreferencesDecoding, MinimalDocumentReadsWithEveryOptionalAbsent) {
    const Preferences read = preferencesFromBytes(R"({"projects": [], "showInspector": false})");
    EXPECT_FALSE(read.phpDefault || read.mysqlDefault || read.appearance || read.newSiteHTTPPort);
    EXPECT_TRUE(read.projects.empty());
    EXPECT_FALSE(read.showInspector);
}

struct WriterCase {
    json value;
    const char* text;
};

TEST(PrettySortedWriter, WritesThePlatformEncodersFormat) {
    const WriterCase cases[] = {
        {json::object(), "{\n\n}"},
        {json::array(), "[\n\n]"},
        {json{{"a", json::object()}}, "{\n  \"a\" : {\n\n  }\n}"},
        {json::array({1, json::array({true, nullptr})}), "[\n  1,\n  [\n    true,\n    null\n  ]\n]"},
        // Caseless, digit runs by value, ties by plain order.
        {json{{"b", 1}, {"a10", 2}, {"a9", 3}, {"A", 4}, {"a", 5}},
         "{\n  \"A\" : 4,\n  \"a\" : 5,\n  \"a9\" : 3,\n  \"a10\" : 2,\n  \"b\" : 1\n}"},
        {json{{"Zeta", 1}, {"alpha", 2}, {"x02", 3}, {"x2", 4}},
         "{\n  \"alpha\" : 2,\n  \"x02\" : 3,\n  \"x2\" : 4,\n  \"Zeta\" : 1\n}"},
        {json("a/b\\c\"d"), R"("a\/b\\c\"d")"},
        {json("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
        {json(std::string("\x00\x01\x1b\x1f\x7f", 5)), "\"\\u0000\\u0001\\u001b\\u001f\x7f\""},
        {json("é€😀\u2028"), "\"é€😀\u2028\""},
        {json(-3), "-3"},
        {json(18446744073709551615ULL), "18446744073709551615"},
        {json(1.5), "1.5"},
        {json(750000000.0), "750000000"},
        {json(750000000.25), "750000000.25"},
        {json(0.0001), "0.0001"},
        {json(0.00001), "1e-05"},
        {json(2e20), "2e+20"},
        {json(0.0), "0"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.text);
        EXPECT_EQ(encodePrettySorted(entry.value), entry.text);
    }
}

TEST(PrettySortedWriter, RefusesWhatHasNoJSONText) {
    EXPECT_EQ(messageOf([] { encodePrettySorted(json(std::string("caf\xC3", 4))); }),
              "The data could not be encoded: a text is not valid UTF-8.");
    EXPECT_EQ(messageOf([] {
                  encodePrettySorted(json{{std::string("\xFF"), 1}});
              }),
              "The data could not be encoded: a text is not valid UTF-8.");
    EXPECT_EQ(messageOf([] { encodePrettySorted(json(std::numeric_limits<double>::infinity())); }),
              "The data could not be encoded: a number is not finite.");
}

TEST(StoredDates, AreSecondsSinceTheStartOf2001) {
    using namespace std::chrono;
    const system_clock::time_point reference{seconds{978'307'200}};
    EXPECT_EQ(secondsSinceReferenceDate(reference), 0.0);
    EXPECT_EQ(encodePrettySorted(dateToJSON(reference + milliseconds{1500})), "1.5");
    EXPECT_EQ(encodePrettySorted(dateToJSON(system_clock::time_point{})), "-978307200");
    EXPECT_EQ(dateFromReferenceSeconds(86400.5), reference + hours{24} + milliseconds{500});

    const json stored = {{"at", 12.25}, {"text", "x"}};
    const JSONReader reader(stored, "journal");
    EXPECT_EQ(reader.requiredDate("at"), reference + milliseconds{12250});
    EXPECT_EQ(reader.optionalDate("missing"), std::nullopt);
    EXPECT_EQ(messageOf([&] { reader.requiredDate("text"); }),
              "The journal could not be read: key \"text\" must be a number of seconds, not a string.");

    // Beyond the clock's reach there is no time point: refused, not converted with overflow.
    const json far = {{"future", 1e300}, {"past", -9e9}, {"edge", 7.9e9}};
    const JSONReader farReader(far, "journal");
    EXPECT_EQ(messageOf([&] { farReader.requiredDate("future"); }),
              "The journal could not be read: key \"future\" holds a date out of range.");
    EXPECT_EQ(messageOf([&] { farReader.optionalDate("past"); }),
              "The journal could not be read: key \"past\" holds a date out of range.");
    EXPECT_EQ(secondsSinceReferenceDate(farReader.requiredDate("edge")), 7.9e9);
}

} // namespace
} // namespace fenmarl
