// Reading the stamped code-signature record back from executables, the trust rule on the file that
// carries it, and the requirement text both ends check peers against.

#include "Platform/CodeIdentity.hpp"
#include "Support/SignedPeer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

// Runs the signature readers on real files and the requirement parser on plain text. signatureOf
// opens a path, hands the descriptor to the plain or the trusted reader and returns an optional,
// in which std::nullopt stands for a refusal. The damage cases start from the bytes of a stamped
// program, find its record with recordOffset, change them and write the result to a temporary
// folder for reading. This printer stands outside the unnamed namespace so that GoogleTest can
// find it by argument-dependent lookup when a comparison fails.
void PrintTo(const CodeSignature& signature, std::ostream* out) {
    *out << "{" << signature.identifier << ", " << signature.team << "}";
}

namespace {

using testing::readFile;
using testing::signedPeerProgram;
using testing::TemporaryDirectory;
using testing::writeFile;

const std::string app = "fenmarl.workspace.manager";

// The trust rule is off unless asked for. Copies in a temporary folder may belong to an ordinary
// user, and the trusted reader would then refuse them for their owner and hide what the damage
// cases look at.
std::optional<CodeSignature> signatureOf(const std::string& path, bool trusted = false) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    auto signature = trusted ? trustedCodeSignature(fd) : readCodeSignature(fd);
    ::close(fd);
    return signature;
}

// A record reads back as it was stamped: an empty team or one in lower case is still returned, and
// the build without a record is the one that gives std::nullopt.
TEST(CodeIdentity, ReadsTheRecordEachBuildStamped) {
    const struct {
        std::string program;
        std::optional<CodeSignature> expected;
    } cases[] = {
        {"signed-peer", CodeSignature{app, FENMARL_TEST_TEAM}},
        {"signed-peer-other-identifier", CodeSignature{"fenmarl.workspace.manager.hostnames", FENMARL_TEST_TEAM}},
        {"signed-peer-other-team", CodeSignature{app, "OTHERTEAM9"}},
        {"signed-peer-malformed-team", CodeSignature{app, "kstrwtest1"}},
        {"signed-peer-no-team", CodeSignature{app, ""}},
        {"signed-peer-unstamped", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signatureOf(signedPeerProgram(c.program)), c.expected) << c.program;
    }
}

// Offset of the stamped record in the file: the magic followed by the identifier field. (The
// reader's own copy of the magic sits in the program's constants, followed by something else.)
std::size_t recordOffset(const std::string& bytes) {
    // The explicit length keeps the three trailing zero bytes, 13 characters plus 3, which a
    // constructor taking a plain C string would drop.
    const std::string magic("kestrow-sig-1\0\0\0", 16);
    for (auto at = bytes.find(magic); at != std::string::npos; at = bytes.find(magic, at + 1)) {
        // The identifier starts right after the 16 bytes of magic. Comparing app.size() + 1 bytes,
        // 26 here, takes in the terminator, so a longer identifier that merely begins with app
        // does not match.
        if (bytes.compare(at + 16, app.size() + 1, app + '\0') == 0) {
            return at;
        }
    }
    // The fatal FAIL() returns no value and so cannot be used in a function that returns an
    // offset. The 0 lets the caller go on after the recorded failure.
    ADD_FAILURE() << "no stamped record";
    return 0;
}

TEST(CodeIdentity, RefusesDamagedImagesAndRecords) {
    const std::string original = readFile(signedPeerProgram("signed-peer"));
    const std::size_t record = recordOffset(original);
    const struct {
        const char* name;
        // The fixed offsets below are those of the ELF header: byte 4 is the class, byte 5 the
        // byte order, and 0x28 the section header offset of a 64-bit file. In the record, the
        // identifier takes 96 bytes from 16 and the team 32 bytes from 112, which is 16 + 96.
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"not ELF at all", [](std::string& bytes) { bytes = "#!/bin/sh\necho KSTRWTEST1\n"; }},
        {"other byte order", [](std::string& bytes) { bytes[5] = bytes[5] == 1 ? 2 : 1; }},
        {"unknown class", [](std::string& bytes) { bytes[4] = 7; }},
        {"truncated before the section headers", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }},
        {"section headers beyond the end",
         [](std::string& bytes) {
             // With all eight bytes alike the offset is huge in either byte order, yet still
             // positive when read as a signed number.
             for (int i = 0; i < 8; ++i) {
                 bytes[0x28 + i] = static_cast<char>(0x7F);
             }
         }},
        {"damaged magic", [&](std::string& bytes) { bytes[record] = 'K'; }},
        {"identifier without its terminator",
         [&](std::string& bytes) { bytes.replace(record + 16, 96, std::string(96, 'a')); }},
        {"team without its terminator",
         [&](std::string& bytes) { bytes.replace(record + 112, 32, std::string(32, 'A')); }},
        {"empty identifier", [&](std::string& bytes) { bytes[record + 16] = '\0'; }},
    };
    TemporaryDirectory folder;
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so no damage carries over to the next.
        std::string bytes = original;
        c.damage(bytes);
        EXPECT_EQ(signatureOf(writeFile(folder / "damaged", bytes)), std::nullopt) << c.name;
    }
    // The same copy undamaged still reads, so each refusal above is the damage's doing.
    EXPECT_EQ(signatureOf(writeFile(folder / "intact", original)), (CodeSignature{app, FENMARL_TEST_TEAM}));
}

TEST(CodeIdentity, TrustsNoRecordFromAFileSomeoneButRootOwns) {
    TemporaryDirectory folder;
    const std::string copy = folder / "signed-peer";
    std::filesystem::copy_file(signedPeerProgram("signed-peer"), copy);
    ::chmod(copy.c_str(), 0755);
    // Root's copy would belong to root, the one owner this test must avoid, so it is given away.
    // Anyone else already owns the copy they made.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(signatureOf(copy, true), std::nullopt);
    EXPECT_EQ(testing::ownTeamOf(copy), "none");
}

TEST(CodeIdentity, ParsesOnlyTheOneRequirementForm) {
    const std::string good =
        "anchor apple generic and identifier \"fenmarl.workspace.manager\" and certificate leaf[subject.OU] = "
        "\"KSTRWTEST1\"";
    EXPECT_EQ(parseCodeRequirement(good), (CodeRequirement{app, "KSTRWTEST1"}));
    // Apart from the empty text, each entry departs from the good form in one place, such as added
    // text, a lost closing quote or a quote inside the identifier. The parser must therefore match
    // the whole text and not just find the parts it wants.
    const std::string refused[] = {
        "",
        good + " or anchor apple",
        good.substr(0, good.size() - 1),
        "anchor apple and identifier \"fenmarl.workspace.manager\" and certificate leaf[subject.OU] = \"KSTRWTEST1\"",
        "anchor apple generic and identifier \"\" and certificate leaf[subject.OU] = \"KSTRWTEST1\"",
        "anchor apple generic and identifier \"fenmarl.workspace.manager\" and certificate leaf[subject.OU] = \"\"",
        "anchor apple generic and identifier \"a\"b\" and certificate leaf[subject.OU] = \"KSTRWTEST1\"",
        "anchor apple generic and identifier \"fenmarl.workspace.manager\" and certificate leaf[subject.CN] = "
        "\"KSTRWTEST1\"",
    };
    for (const auto& text : refused) {
        EXPECT_EQ(parseCodeRequirement(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace fenmarl
