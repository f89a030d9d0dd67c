// Reading launchd registrations from property lists on disk, in XML, binary and the old text form.

#include "FenmarlCore/Services/Registration.hpp"

#include "Support/PropertyListText.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
namespace plist = testing::plist;
using testing::TemporaryDirectory;
using testing::writeFile;

const std::vector<std::string> nginxRun{"/opt/homebrew/opt/nginx/bin/nginx", "-g", "daemon off;"};
const std::string nginxLabel = "homebrew.mxcl.nginx";

// expected holds the complete registration, so a row also fails when an entry changes a field it
// should leave alone.
struct ReadCase {
    std::string name;
    std::string entries; // the top-level dictionary's entries, after a valid Label and ProgramArguments
    std::optional<Registration> expected;
};

// The baseline for the expected values: the fields not named here keep their defaults, with no
// custom environment, no working directory and no log paths.
Registration nginx(const std::string& file) {
    return Registration{.label = nginxLabel, .file = file, .args = nginxRun};
}

TEST(Registration, ReadsTheKeysOfAnXMLPropertyListAndIgnoresTheRest) {
    const TemporaryDirectory folder;
    const std::string file = folder / "homebrew.mxcl.nginx.plist";
    // Applies one change to a copy of the baseline and wraps it in an optional, the type of
    // ReadCase::expected. A row then states just the field that differs.
    auto with = [&](auto change) {
        Registration registration = nginx(file);
        change(registration);
        return std::optional(registration);
    };
    // Optional keys never cost the registration here: a value of the wrong type is treated as if
    // the key were absent. For the environment this covers the whole dictionary, so one integer
    // beside a valid string leaves customEnvironment false. An empty dictionary also leaves it
    // false.
    const std::vector<ReadCase> cases = {
        {"label and three arguments only", "", nginx(file)},
        {"other keys are ignored",
         plist::entry("RunAtLoad", "<true/>") + plist::entry("KeepAlive", "<dict/>") +
             plist::entry("Program", plist::string("/bin/false")),
         nginx(file)},
        {"an empty environment sets nothing", plist::entry("EnvironmentVariables", "<dict/>"), nginx(file)},
        {"one variable is a custom environment",
         plist::entry("EnvironmentVariables", plist::dictionary({{"PATH", "/usr/bin"}})),
         with([](Registration& r) { r.customEnvironment = true; })},
        {"a number among the variables makes the dictionary unreadable",
         plist::entry("EnvironmentVariables",
                      "<dict><key>A</key><string>b</string><key>N</key><integer>1</integer></dict>"),
         nginx(file)},
        {"variables that are not a dictionary", plist::entry("EnvironmentVariables", plist::strings({"A=b"})),
         nginx(file)},
        {"working directory", plist::entry("WorkingDirectory", plist::string("/opt/homebrew")),
         with([](Registration& r) { r.workingDirectory = "/opt/homebrew"; })},
        {"a working directory that is not a string", plist::entry("WorkingDirectory", "<integer>7</integer>"),
         nginx(file)},
        {"only the error log", plist::entry("StandardErrorPath", plist::string("/var/log/e.log")),
         with([](Registration& r) { r.logPaths = {"/var/log/e.log"}; })},
        {"output log before error log, whatever the key order",
         plist::entry("StandardErrorPath", plist::string("/e.log")) +
             plist::entry("StandardOutPath", plist::string("/o.log")),
         with([](Registration& r) {
             // The entries are written error log first, yet the output log leads here, so the
             // position comes from the meaning of the key and not from its place in the file.
             r.logPaths = {"/o.log", "/e.log"};
         })},
        {"a log path that is not a string",
         plist::entry("StandardOutPath", "<true/>") + plist::entry("StandardErrorPath", plist::string("/e.log")),
         with([](Registration& r) { r.logPaths = {"/e.log"}; })},
    };
    for (const ReadCase& c : cases) {
        // The same path is rewritten for each case because the expected registrations carry it in
        // their file field.
        writeFile(file, plist::registration(nginxLabel, nginxRun, c.entries));
        EXPECT_EQ(Registration::read(file), c.expected) << c.name;
    }
}

TEST(Registration, RefusesAPropertyListWithoutALabelOrUsableProgramArguments) {
    const TemporaryDirectory folder;
    const std::string file = folder / "job.plist";
    const std::string label = plist::entry("Label", plist::string(nginxLabel));
    // Label and ProgramArguments are required, so a wrong type here loses the whole registration,
    // unlike the optional keys above. One integer among the arguments is enough, an empty array
    // counts as missing, and Program does not take the place of ProgramArguments.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no label", plist::entry("ProgramArguments", plist::strings(nginxRun))},
        {"a label that is not a string",
         plist::entry("Label", "<integer>1</integer>") + plist::entry("ProgramArguments", plist::strings(nginxRun))},
        {"no program arguments", label},
        {"Program alone", label + plist::entry("Program", plist::string("/bin/true"))},
        {"empty program arguments", label + plist::entry("ProgramArguments", "<array/>")},
        {"an argument that is not a string",
         label + plist::entry("ProgramArguments", "<array><string>/bin/true</string><integer>1</integer></array>")},
        {"program arguments that are one string", label + plist::entry("ProgramArguments", plist::string("/bin/true"))},
    };
    for (const auto& [name, entries] : cases) {
        // document takes the entries as they are, whereas registration would add a valid Label and
        // ProgramArguments and hide what is missing.
        writeFile(file, plist::document(entries));
        EXPECT_EQ(Registration::read(file), std::nullopt) << name;
    }
}

TEST(Registration, RefusesWhatIsNoPropertyListDictionary) {
    const TemporaryDirectory folder;
    const std::string file = folder / "job.plist";
    const std::string valid = plist::registration(nginxLabel, nginxRun);
    // Two kinds of input must end alike: contents that do not parse, such as the cut-off XML, and
    // well-formed lists whose top level is an array or a string. The latter need a type check
    // before a key is looked up.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"an empty file", ""},
        {"plain text", "Label = homebrew.mxcl.nginx\n"},
        {"cut-off XML", valid.substr(0, valid.size() / 2)},
        {"a top-level array", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
                                  plist::strings(nginxRun) + "</plist>\n"},
        {"a top-level string", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><string>x</string></plist>\n"},
        {"binary magic and nothing else", "bplist00"},
        {"JSON", R"({"Label": "homebrew.mxcl.nginx", "ProgramArguments": ["/bin/true"]})"},
    };
    for (const auto& [name, contents] : cases) {
        writeFile(file, contents);
        EXPECT_EQ(Registration::read(file), std::nullopt) << name;
    }
}

TEST(Registration, ReadsABinaryPropertyListAndRefusesACutOffOne) {
    const std::string fixture = std::string(FENMARL_TEST_FIXTURES) + "/Launchd/homebrew.mxcl.nginx.binary.plist";
    // The values follow the order of the members: label, file, arguments, customEnvironment,
    // workingDirectory, logPaths.
    EXPECT_EQ(Registration::read(fixture),
              (Registration{
                  nginxLabel, fixture, nginxRun, true, "/opt/homebrew", {"/opt/homebrew/var/log/nginx/error.log"}}));

    const TemporaryDirectory folder;
    const std::string bytes = testing::readFile(fixture);
    // A binary property list is read from the 32-byte trailer at its end. One missing byte shifts
    // that trailer, 33 remove it and one byte more, and 9 leave the 8-byte magic with a single
    // byte after it. Each length must give nothing, not a partly filled registration.
    for (const std::size_t keep : {bytes.size() - 1, bytes.size() - 33, bytes.size() / 2, std::size_t{9}}) {
        const std::string cut = writeFile(folder / "cut.plist", bytes.substr(0, keep));
        EXPECT_EQ(Registration::read(cut), std::nullopt) << keep << " bytes";
    }
}

std::string propertyListFixture(const std::string& name) {
    return std::string(FENMARL_TEST_FIXTURES) + "/PropertyLists/" + name;
}

// The three fixtures hold the same job, so only the file field may differ between them. The values
// are chosen to strain each form: the semicolon in "daemon off;" and the quotes in the path are
// syntax in the text form, and the accented letter is not ASCII.
TEST(Registration, ReadsTheSameRegistrationFromEveryForm) {
    for (const std::string form : {"xml", "binary", "text"}) {
        const std::string file = propertyListFixture("homebrew.mxcl.nginx." + form + ".plist");
        EXPECT_EQ(Registration::read(file),
                  (Registration{
                      .label = nginxLabel,
                      .file = file,
                      .args = {"/opt/homebrew/opt/nginx/bin/nginx", "-g", "daemon off;", "-c",
                               "/Users/ren\u00e9e/nginx \"main\".conf"},
                      .customEnvironment = true,
                      .workingDirectory = "/Users/ren\u00e9e",
                      .logPaths = {"/opt/homebrew/var/log/nginx/access.log", "/opt/homebrew/var/log/nginx/error.log"}}))
            << form;
    }
}

// A crash or endless expansion would take the test program down with it, so reaching the next case
// is part of what is checked.
TEST(Registration, IsNoneForHostilePropertyListsWithoutStoppingTheProcess) {
    const TemporaryDirectory folder;
    const std::string label = plist::entry("Label", plist::string(nginxLabel));
    // Each entity repeats the one before it ten times: a is 10 characters, b is 100, c is 1,000,
    // and g is 10,000,000. A file of well under a thousand characters would thus produce a label
    // of ten million, and the size limit on the file cannot catch that.
    const std::string bomb =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaaaaaaaa\">\n"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n]>\n"
        "<plist version=\"1.0\"><dict><key>Label</key><string>&g;</string>" +
        plist::entry("ProgramArguments", plist::strings(nginxRun)) + "</dict></plist>\n";
    std::string deep;
    // Each level takes 7 bytes to open and 8 to close, so 15,000 levels make 225,000 bytes. That
    // stays below the limit of 255,999, which means the refusal has to come from the nesting and
    // not from the size.
    for (int level = 0; level < 15'000; ++level) {
        deep += "<array>";
    }
    for (int level = 0; level < 15'000; ++level) {
        deep += "</array>";
    }
    // The text case writes the NUL as the octal escape \000, so the file itself contains no NUL
    // byte and the name gets one only when parsed. Unlike an integer value among the variables,
    // such a name refuses the whole registration. The nested arrays sit under a key that is
    // otherwise ignored, beside a valid Label and ProgramArguments.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a NUL byte in a variable's name, binary",
         testing::readFile(propertyListFixture("nul-key-in-environment.binary.plist"))},
        {"a NUL byte in a variable's name, text", "{ Label = homebrew.mxcl.nginx; ProgramArguments = ( /bin/nginx ); "
                                                  "EnvironmentVariables = { \"A\\000B\" = v; }; }"},
        {"entities that expand a thousandfold per level", bomb},
        {"fifteen thousand nested arrays",
         plist::document(label + plist::entry("ProgramArguments", plist::strings(nginxRun)) + "<key>Deep</key>" +
                         deep)},
    };
    for (const auto& [name, contents] : cases) {
        const std::string file = writeFile(folder / "job.plist", contents);
        EXPECT_EQ(Registration::read(file), std::nullopt) << name;
    }
}

// A valid registration of exactly `size` bytes, padded inside an ignored key.
std::string registrationOfSize(std::size_t size) {
    // The length with empty padding is measured first, and the rest is filled with one-byte
    // characters that XML need not escape. If a valid file without padding had 600 bytes, a size
    // of 1,000 would add 400. size must not be smaller than that base, or the unsigned subtraction
    // wraps around.
    const std::string empty = plist::registration(nginxLabel, nginxRun, plist::entry("Padding", plist::string("")));
    return plist::registration(nginxLabel, nginxRun,
                               plist::entry("Padding", plist::string(std::string(size - empty.size(), 'x'))));
}

// The limit is inclusive: 255,998 and 255,999 bytes are read, 256,000 and 295,999 are refused. All
// four files are otherwise valid, so nothing but the size can decide.
TEST(Registration, ReadsFilesUpTo255999BytesOnly) {
    const TemporaryDirectory folder;
    for (const auto& [size, readable] :
         std::vector<std::pair<std::size_t, bool>>{{Registration::sizeLimit - 1, true},
                                                   {Registration::sizeLimit, true},
                                                   {Registration::sizeLimit + 1, false},
                                                   {Registration::sizeLimit + 40'000, false}}) {
        const std::string file = writeFile(folder / "job.plist", registrationOfSize(size));
        // Checks the helper before the reader: a file of another length would test the wrong side
        // of the limit.
        ASSERT_EQ(fs::file_size(file), size);
        EXPECT_EQ(Registration::read(file).has_value(), readable) << size << " bytes";
    }
    // The cases above are relative to sizeLimit and would pass with another value, so the number
    // itself is pinned here.
    EXPECT_EQ(Registration::sizeLimit, 255'999u);
}

TEST(Registration, FollowsSymbolicLinksAndKeepsThePathAsGiven) {
    const TemporaryDirectory folder;
    writeFile(folder / "real.plist", plist::registration(nginxLabel, nginxRun));
    fs::create_directory(folder / "agents");
    fs::create_symlink("../real.plist", folder / "agents/link.plist");
    // The detour through .. names the same file but must come back unchanged in the file field:
    // neither the dots nor the link are resolved there.
    const std::string given = folder.path() + "/agents/../agents/link.plist";
    EXPECT_EQ(Registration::read(given), nginx(given));
    // A path that ends early at a NUL byte would name that other file.
    EXPECT_EQ(Registration::read(folder / "real.plist" + std::string(1, '\0') + "/x.plist"), std::nullopt);
}

// Whatever stands at the path, the answer is nullopt and not an exception: a missing file, a
// folder, a link to nowhere, a FIFO or a file without read permission.
TEST(Registration, IsNoneForWhatIsNotARegularReadableFile) {
    const TemporaryDirectory folder;
    EXPECT_EQ(Registration::read(folder / "missing.plist"), std::nullopt);
    EXPECT_EQ(Registration::read(folder.path()), std::nullopt) << "a folder";
    fs::create_symlink("missing.plist", folder / "dangling.plist");
    EXPECT_EQ(Registration::read(folder / "dangling.plist"), std::nullopt);

    // Nobody writes into this FIFO: a blocking open would never return.
    ASSERT_EQ(::mkfifo((folder / "fifo.plist").c_str(), 0600), 0);
    // The reader must find out that this is no regular file without waiting for a writer.
    EXPECT_EQ(Registration::read(folder / "fifo.plist"), std::nullopt);

    // Root may read a file whatever its permission bits say, so this part would fail for that user
    // and is left out.
    if (::geteuid() != 0) {
        const std::string locked = writeFile(folder / "locked.plist", plist::registration(nginxLabel, nginxRun));
        // The contents are valid, so the missing permission is the one reason for an empty result.
        fs::permissions(locked, fs::perms::none);
        EXPECT_EQ(Registration::read(locked), std::nullopt);
    }
}

} // namespace
} // namespace fenmarl
