/*
 * Runs discovery against the real `file` program and the machine's own Python and Perl, to show
 * that its parsing holds for output no fixture has scripted. Bare ELF headers written to a
 * temporary folder supply programs of chosen architectures, and the machine's own word decides
 * which results count as native and which header is foreign. The first test passes raw `file`
 * output straight to the architecture rule; the second takes a whole inventory and looks its
 * entries up by path.
 */
#include "FenmarlCore/External/ExternalDiscovery.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include <sys/utsname.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

// The architecture word of this machine's own programs.
std::optional<std::string> nativeWord() {
    utsname name{};
    ::uname(&name);
    if (std::strcmp(name.machine, "x86_64") == 0) {
        return "x86_64";
    }
    // The kernel says aarch64 where discovery says arm64. A machine of neither kind gives nullopt,
    // which stops the first test at its assertion.
    if (std::strcmp(name.machine, "aarch64") == 0) {
        return "arm64";
    }
    return std::nullopt;
}

// Writes `value` in place, lowest byte first, so 183 at width 2 is stored as b7 00. It does not
// grow the string: offset + width must lie within it.
void putLittle(std::string& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t index = 0; index < width; ++index) {
        bytes[offset + index] = static_cast<char>((value >> (8 * index)) & 0xff);
    }
}

// A bare ELF header for the given machine: enough for `file` to name the machine, and executable, so
// that starting it fails.
std::string elfHeader(const std::string& path, std::uint16_t machine, bool wide) {
    // An ELF header takes 64 bytes in the 64-bit class and 52 in the 32-bit class. The zero fill
    // leaves the fields not set below, such as the table offsets and counts, empty.
    std::string bytes(wide ? 64 : 52, '\0');
    // The literal is split because a hex escape takes in as many hex digits as follow it, and the
    // E of ELF is one.
    bytes.replace(0, 4,
                  "\x7f"
                  "ELF");
    bytes[4] = wide ? 2 : 1;    // class
    bytes[5] = 1;               // little-endian
    bytes[6] = 1;               // version
    putLittle(bytes, 16, 2, 2); // executable
    putLittle(bytes, 18, machine, 2);
    putLittle(bytes, 20, 1, 4);
    // The header records its own size. The wider address fields of the 64-bit class push this
    // entry from offset 40 to 52.
    putLittle(bytes, wide ? 52 : 40, bytes.size(), 2);
    fs::create_directories(fs::path(path).parent_path());
    testing::writeFile(path, bytes);
    // Adds to the permissions the file already has. Without execute permission discovery would not
    // count the nginx header as an installation.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    return path;
}

TEST(ExternalDiscoveryFile, RealFileOutputOfThisMachinesBinariesGivesTheArchitectureWords) {
    TemporaryDirectory folder;
    const CommandRunner runner(folder.path(), PlatformPaths::linux(folder.path()));
    const std::optional<std::string> native = nativeWord();
    ASSERT_TRUE(native) << "a machine of another architecture";

    struct Case {
        std::string path;
        std::optional<std::string> architecture;
        std::string linuxWord; // what `file` itself prints, when the normaliser has work to do
    };
    // Links are resolved first because `file` by default describes a link itself rather than its
    // target. The i386 and script rows show that a description naming neither supported
    // architecture gives nullopt.
    const std::vector<Case> cases = {
        {canonical("/usr/bin/perl"), native, *native == "x86_64" ? "x86-64" : "ARM aarch64"},
        {canonical(runner.paths().file), native, *native == "x86_64" ? "x86-64" : "ARM aarch64"},
        {elfHeader(folder / "x86-64", 62, true), "x86_64", "x86-64"},
        {elfHeader(folder / "aarch64", 183, true), "arm64", "ARM aarch64"},
        {elfHeader(folder / "i386", 3, false), std::nullopt, "Intel 80386"},
        {testing::writeScript(folder / "script", "exit 0\n"), std::nullopt, ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.path);
        const CommandResult result =
            runner.run(runner.paths().file, {"-b", item.path}, {}, std::nullopt, ExternalDiscovery::probeTimeout,
                       ExternalDiscovery::fileOutputLimit, nullptr, std::nullopt);
        ASSERT_EQ(result.code, 0) << result.stderr;
        if (!item.linuxWord.empty()) {
            // The commas on both sides tie the word to a whole field, so an interpreter path such
            // as ld-linux-x86-64.so.2 cannot satisfy the check.
            EXPECT_NE(result.stdout.find(", " + item.linuxWord + ","), std::string::npos) << result.stdout;
        }
        EXPECT_EQ(ExternalDiscovery::architecture(result.stdout), item.architecture) << result.stdout;
    }
}

TEST(ExternalDiscoveryFile, TheSystemsOwnToolsAndABinaryThatCannotStartAreDescribedByRealProbes) {
    TemporaryDirectory root;
    const PlatformPaths paths = PlatformPaths::linux(root.path());
    // Executable, but for a machine this one is not (or not for any: its header alone), so it cannot run.
    const std::string foreign = elfHeader(root / "opt/local/bin/nginx", nativeWord() == "arm64" ? 62 : 183, true);
    const std::vector<Installation> found = ExternalDiscovery(CommandRunner(root.path(), paths)).inventory(nullptr);

    std::map<std::string, Installation> byPath;
    for (const Installation& installation : found) {
        byPath.emplace(installation.providerID, installation);
    }
    std::vector<std::string> expectedPaths = {foreign};
    for (const std::string& system : {paths.systemPython, paths.systemPerl}) {
        // Python and Perl are looked for at their real places, outside the temporary root, and
        // either may be absent. The expected count follows what this machine can execute.
        if (access(system.c_str(), X_OK) == 0) {
            expectedPaths.push_back(system);
        }
    }
    ASSERT_EQ(byPath.size(), expectedPaths.size());

    const Installation& stray = byPath.at(foreign);
    EXPECT_EQ(stray.component, Component::nginx);
    // The version probe cannot start the program, so no version is known. The architecture is
    // still found, because `file` only reads the header.
    EXPECT_EQ(stray.version, "Unknown");
    EXPECT_EQ(stray.architecture, nativeWord() == "arm64" ? "x86_64" : "arm64");

    struct System {
        std::string path;
        Component component;
        std::string provider;
        std::string versionPattern;
    };
    // The patterns end in \z, which matches only at the very end, so a version that kept the
    // newline of the tool's output would fail.
    for (const System& system : {System{paths.systemPython, Component::python, "Debian", R"(^3\.[0-9]+\.[0-9]+\z)"},
                                 System{paths.systemPerl, Component::perl, "Debian", R"(^5\.[0-9]+\.[0-9]+\z)"}}) {
        if (!byPath.count(system.path)) {
            continue;
        }
        SCOPED_TRACE(system.path);
        const Installation& tool = byPath.at(system.path);
        EXPECT_EQ(tool.component, system.component);
        EXPECT_EQ(tool.providerName, system.provider);
        EXPECT_EQ(tool.stableRoot, "/usr");
        EXPECT_TRUE(regexMatches(system.versionPattern, tool.version)) << tool.version;
        EXPECT_EQ(tool.versions, std::vector<std::string>{tool.version});
        // /usr/bin/python3 is a link; `file` describes the program it leads to.
        EXPECT_EQ(tool.architecture, nativeWord());
    }
}

} // namespace
} // namespace fenmarl
