/*
 * Pulls a fixed-size record out of a named ELF section and compares its identifier and team with
 * those a requirement text asks for. A check runs from peerSatisfiesRequirement, which parses the
 * text, to peerCodeSignature, which opens the peer's executable, then to trustedCodeSignature,
 * which judges the file's owner and mode, and last to readCodeSignature, which parses its bytes.
 * The owner test and the parsing use one open descriptor, so the file judged is the file parsed.
 * Failures on the way come back as nullopt or false, and no state is kept between calls.
 */
#include "Platform/CodeIdentity.hpp"

#include "Platform/PeerIntegrity.hpp"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

constexpr std::string_view sectionName = ".kestrow_signature";
// The stamped record (cmake/CodeSignature.cmake): three NUL-padded text fields.
constexpr std::string_view recordMagic("kestrow-sig-1\0", 14);
constexpr std::size_t magicSize = 16;
constexpr std::size_t identifierSize = 96;
constexpr std::size_t teamSize = 32;
// 16 + 96 + 32 = 144 bytes, with the identifier at offset 16 and the team at offset 112.
// readRecord accepts a section of exactly this size, so changing a field size makes programs
// stamped with the old layout read as having no record.
constexpr std::size_t recordSize = magicSize + identifierSize + teamSize;
// Bound on the section-name table read from a file no one vouches for yet.
constexpr std::size_t maximumSectionNames = 1 << 20;
constexpr long fuseMagic = 0x65735546;

// This constant ends with the identifier's opening quote and the next one begins with its closing
// quote. parseCodeRequirement relies on that split when it cuts the text at a quote.
constexpr std::string_view requirementStart = "anchor apple generic and identifier \"";
constexpr std::string_view requirementMiddle = "\" and certificate leaf[subject.OU] = \"";

// Fills the whole buffer or fails; after a failure the buffer may be partly written. pread leaves
// the descriptor's own position alone, so the reads may come in any order.
bool readExactly(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::uint64_t fileSize) {
    // Testing the offset first keeps the subtraction from wrapping around. With a file of 100
    // bytes and offset 90, a size of 10 passes and 11 fails.
    if (offset > fileSize || size > fileSize - offset) {
        return false;
    }
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero here means the file has become shorter since its size was taken.
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The text of a NUL-padded field; nullopt when it has no terminating NUL.
std::optional<std::string> fieldText(const char* field, std::size_t size) {
    const void* end = std::memchr(field, '\0', size);
    if (end == nullptr) {
        return std::nullopt;
    }
    return std::string(field, static_cast<const char*>(end));
}

// `record` must point to recordSize bytes, because the fields are found by fixed offsets without a
// further length check.
std::optional<CodeSignature> parseRecord(const char* record) {
    // The compared 14 bytes include the NUL after the text, so a longer mark such as
    // "kestrow-sig-12" does not match.
    if (std::string_view(record, recordMagic.size()) != recordMagic) {
        return std::nullopt;
    }
    auto identifier = fieldText(record + magicSize, identifierSize);
    auto team = fieldText(record + magicSize + identifierSize, teamSize);
    if (!identifier || !team || identifier->empty()) {
        return std::nullopt;
    }
    return CodeSignature{std::move(*identifier), std::move(*team)};
}

// The record in an ELF image of one class (Elf32_* or Elf64_* types).
template <typename Header, typename Section> std::optional<CodeSignature> readRecord(int fd, std::uint64_t fileSize) {
    Header header{};
    // The entry size must equal the struct's, or the array read below would misplace every field
    // after the first entry. e_shnum is a 16-bit field, which bounds the vector, and the index
    // test keeps the names section inside it.
    if (!readExactly(fd, &header, sizeof header, 0, fileSize) || header.e_shentsize != sizeof(Section) ||
        header.e_shnum == 0 || header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    std::vector<Section> sections(header.e_shnum);
    if (!readExactly(fd, sections.data(), sections.size() * sizeof(Section), header.e_shoff, fileSize)) {
        return std::nullopt;
    }
    const Section& namesSection = sections[header.e_shstrndx];
    if (namesSection.sh_type != SHT_STRTAB || namesSection.sh_size > maximumSectionNames) {
        return std::nullopt;
    }
    std::string names(namesSection.sh_size, '\0');
    if (!readExactly(fd, names.data(), names.size(), namesSection.sh_offset, fileSize)) {
        return std::nullopt;
    }
    const Section* found = nullptr;
    for (const Section& section : sections) {
        if (section.sh_name >= names.size()) {
            continue;
        }
        // The last name in the table may lack its NUL. std::string keeps one behind its last byte,
        // so the view ends there at the latest.
        const std::string_view name(names.c_str() + section.sh_name);
        if (name != sectionName) {
            continue;
        }
        // Two records would leave it open which one speaks for the program.
        if (found != nullptr) {
            return std::nullopt;
        }
        found = &section;
    }
    // A SHT_NOBITS section occupies no bytes in the file, so its offset would lead to bytes that
    // belong to something else.
    if (found == nullptr || found->sh_type == SHT_NOBITS || found->sh_size != recordSize) {
        return std::nullopt;
    }
    char record[recordSize];
    if (!readExactly(fd, record, sizeof record, found->sh_offset, fileSize)) {
        return std::nullopt;
    }
    return parseRecord(record);
}

// Asks about the open file and not about a path, so a rename between this test and the read
// changes nothing. The file system counts too, because the uid that fstat reports is only as good
// as whoever supplies it.
bool trustworthyFile(int fd) {
    struct stat status {};
    struct statfs fileSystem {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 && ::fstatfs(fd, &fileSystem) == 0 &&
           static_cast<long>(fileSystem.f_type) != fuseMagic;
}

} // namespace

std::optional<CodeSignature> readCodeSignature(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < EI_NIDENT) {
        return std::nullopt;
    }
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    unsigned char identification[EI_NIDENT];
    if (!readExactly(fd, identification, sizeof identification, 0, fileSize) ||
        std::memcmp(identification, ELFMAG, SELFMAG) != 0) {
        return std::nullopt;
    }
    // Only this machine's byte order: its own programs are the only ones that can be peers.
    constexpr unsigned char nativeOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (identification[EI_DATA] != nativeOrder) {
        return std::nullopt;
    }
    // The two classes differ in field widths, so each needs its own header types; the reading
    // itself is the same template.
    switch (identification[EI_CLASS]) {
    case ELFCLASS64:
        return readRecord<Elf64_Ehdr, Elf64_Shdr>(fd, fileSize);
    case ELFCLASS32:
        return readRecord<Elf32_Ehdr, Elf32_Shdr>(fd, fileSize);
    default:
        return std::nullopt;
    }
}

std::optional<CodeSignature> trustedCodeSignature(int fd) {
    if (!trustworthyFile(fd)) {
        return std::nullopt;
    }
    return readCodeSignature(fd);
}

std::optional<CodeSignature> ownCodeSignature() {
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    auto signature = trustedCodeSignature(fd);
    ::close(fd);
    return signature;
}

// Both the executable and the later runsOnlyTrustedCode test are reached through one descriptor of
// the process's folder. The liveness test comes last because it has to cover all the reads before
// it.
std::optional<CodeSignature> peerCodeSignature(const PeerProcess& peer) {
    const int folder = peer.openProcFolder();
    if (folder < 0) {
        return std::nullopt;
    }
    // The link opens the very file the process runs, whatever has happened to its path since.
    const int executable = ::openat(folder, "exe", O_RDONLY | O_CLOEXEC);
    if (executable < 0) {
        ::close(folder);
        return std::nullopt;
    }
    auto signature = trustedCodeSignature(executable);
    ::close(executable);
    // The record speaks for the process only while nothing else can act inside it.
    if (signature && !runsOnlyTrustedCode(folder)) {
        signature.reset();
    }
    ::close(folder);
    // Read from a process that has exited since, it may describe a program that is no one's peer.
    if (!peer.alive()) {
        return std::nullopt;
    }
    return signature;
}

// For identifier a.b and team T1, the text left after the first part starts with a.b", so the
// quote is found at 3. After the middle part T1" is left, where the quote at 2 is the last of 3
// characters.
std::optional<CodeRequirement> parseCodeRequirement(std::string_view text) {
    if (!text.starts_with(requirementStart)) {
        return std::nullopt;
    }
    text.remove_prefix(requirementStart.size());
    const auto identifierEnd = text.find('"');
    if (identifierEnd == std::string_view::npos || identifierEnd == 0) {
        return std::nullopt;
    }
    const std::string_view identifier = text.substr(0, identifierEnd);
    text.remove_prefix(identifierEnd);
    if (!text.starts_with(requirementMiddle)) {
        return std::nullopt;
    }
    text.remove_prefix(requirementMiddle.size());
    const auto teamEnd = text.find('"');
    // The closing quote must end the text, so a requirement with a further clause is refused and
    // not judged by its first half.
    if (teamEnd == std::string_view::npos || teamEnd == 0 || teamEnd + 1 != text.size()) {
        return std::nullopt;
    }
    return CodeRequirement{std::string(identifier), std::string(text.substr(0, teamEnd))};
}

bool peerSatisfiesRequirement(const PeerProcess& peer, std::string_view requirement) {
    const auto wanted = parseCodeRequirement(requirement);
    if (!wanted) {
        return false;
    }
    const auto signature = peerCodeSignature(peer);
    // A signature with an empty team cannot match, since parseCodeRequirement refuses a
    // requirement without one.
    return signature && signature->identifier == wanted->identifier && signature->team == wanted->team;
}

} // namespace fenmarl
