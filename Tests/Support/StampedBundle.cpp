/*
 * Builds an application bundle on disk by copying a signed program and overwriting the identifier
 * and team in its embedded record. The constructor creates the folders and stamps the main
 * program; helpers are then added into those folders, each as a program and a property list whose
 * paths derive from one label. Files and folders are handed to root, so construction throws when
 * that is not permitted.
 */
#include "Support/StampedBundle.hpp"

#include "Support/PropertyListText.hpp"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::testing {

namespace fs = std::filesystem;

namespace {

// The record cmake/CodeSignature.cmake stamps: a 16-byte magic, a 96-byte identifier, a 32-byte team.
constexpr std::size_t magicSize = 16;
constexpr std::size_t identifierSize = 96;
constexpr std::size_t teamSize = 32;

const std::string jobProgram = std::string(FENMARL_TEST_CHILDREN) + "/launchd-job";

void makeRoots(const std::string& path, mode_t mode) {
    if (::chown(path.c_str(), 0, 0) != 0 || ::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("Cannot make " + path + " root's");
    }
}

void putField(std::string& bytes, std::size_t at, std::size_t size, const std::string& value) {
    // At least one null must follow the value: a 32-byte team field takes 31 characters and
    // refuses 32.
    if (value.size() >= size) {
        throw std::runtime_error("The stamp \"" + value + "\" does not fit its field");
    }
    // Padding to the full field keeps every later byte in place and wipes what remains of a longer
    // old value.
    bytes.replace(at, size, value + std::string(size - value.size(), '\0'));
}

} // namespace

void stampedCopy(const std::string& from, const std::string& to, const std::string& identifier,
                 const std::string& team) {
    std::string bytes = readFile(from);
    // The 13 characters and 3 nulls make up magicSize. The nulls are added separately because a
    // string built from a literal stops at the first one.
    const std::string magic = std::string("kestrow-sig-1") + std::string(3, '\0');
    std::size_t found = std::string::npos;
    for (auto at = bytes.find(magic); at != std::string::npos; at = bytes.find(magic, at + 1)) {
        // A match too close to the end to hold all 144 bytes of a record is ignored. The search
        // goes on after a hit, so that a second full record is refused instead of one being
        // picked.
        if (at + magicSize + identifierSize + teamSize <= bytes.size()) {
            if (found != std::string::npos) {
                throw std::runtime_error(from + " holds more than one signature record");
            }
            found = at;
        }
    }
    if (found == std::string::npos) {
        throw std::runtime_error(from + " holds no signature record");
    }
    // For a record at offset 1000, the identifier starts at 1016 and the team at 1112.
    putField(bytes, found + magicSize, identifierSize, identifier);
    putField(bytes, found + magicSize + identifierSize, teamSize, team);
    // Removing the old entry first makes the write create a new file instead of writing through an
    // existing link. The source is already in memory, so `from` and `to` may be the same path.
    fs::remove(to);
    writeFile(to, bytes);
    makeRoots(to, 0755);
}

StampedBundle::StampedBundle(const std::string& name, const std::string& team)
    : name_(name), team_(team), path_(folder_.path() + "/" + name + ".app") {
    for (const std::string folder :
         {"", "/Contents", "/Contents/MacOS", "/Contents/Library", "/Contents/Library/LaunchDaemons"}) {
        fs::create_directories(path_ + folder);
    }
    // This includes the temporary folder that holds the bundle. The explicit mode makes the result
    // independent of the process's umask.
    for (const std::string& folder : {folder_.path(), path_, path_ + "/Contents", path_ + "/Contents/MacOS",
                                      path_ + "/Contents/Library", path_ + "/Contents/Library/LaunchDaemons"}) {
        makeRoots(folder, 0755);
    }
    stampedCopy(jobProgram, mainProgram(), "test.application", team_);
}

std::string StampedBundle::mainProgram() const {
    return path_ + "/Contents/MacOS/" + name_;
}

std::string StampedBundle::helperProgram(const std::string& label) const {
    return path_ + "/Contents/MacOS/" + label + "-helper";
}

std::string StampedBundle::helperList(const std::string& label) const {
    return path_ + "/Contents/Library/LaunchDaemons/" + label + ".plist";
}

std::string StampedBundle::addHelper(const std::string& label, const std::vector<std::string>& steps,
                                     const std::string& keys, const std::string& team) const {
    // For label "a.b" the program is Contents/MacOS/a.b-helper and its list a.b.plist, and "a.b"
    // is also the stamped identifier. A label of 96 characters or more throws here, before the
    // list is written.
    stampedCopy(jobProgram, helperProgram(label), label, team.empty() ? team_ : team);
    std::vector<std::string> arguments = {label + "-helper"};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    const std::string list =
        writeFile(helperList(label),
                  plist::document(plist::entry("Label", plist::string(label)) +
                                  plist::entry("BundleProgram", plist::string("Contents/MacOS/" + label + "-helper")) +
                                  plist::entry("ProgramArguments", plist::strings(arguments)) + keys));
    makeRoots(list, 0644);
    return list;
}

} // namespace fenmarl::testing
