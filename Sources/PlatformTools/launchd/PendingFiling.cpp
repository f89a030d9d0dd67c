/*
 * Converts a filing to its stored file name and back, and makes the random identifiers that keep
 * filings apart. Parsing accepts one spelling for each filing, so a name that parses is given back
 * unchanged by fileName().
 */
#include "PendingFiling.hpp"

#include "ControlProtocol.hpp"
#include "JobDefinition.hpp"

#include <array>
#include <charconv>
#include <sys/random.h>

namespace fenmarl::launchd {

namespace {

constexpr std::string_view suffix = ".plist";

// Refuses an empty text, trailing characters, values beyond uid_t and leading zeros: "0" and "501"
// pass, "0501" does not, so one uid has one spelling.
std::optional<uid_t> plainUid(std::string_view digits) {
    uid_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string PendingFiling::fileName() const {
    return label + "+" + std::to_string(filer) + "+" + id + std::string(suffix);
}

std::optional<PendingFiling> filingOfFileName(const std::string& name) {
    if (!name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view stem = std::string_view(name).substr(0, name.size() - suffix.size());
    // In "a.b+501+9c" the separators are at 3 and 7, which leaves "a.b", "501" and "9c"; a further
    // "+" would stay in the id for validFilingId to judge.
    const std::size_t first = stem.find('+');
    const std::size_t second = first == std::string_view::npos ? first : stem.find('+', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    PendingFiling filing{
        .label = std::string(stem.substr(0, first)), .filer = 0, .id = std::string(stem.substr(second + 1))};
    const auto filer = plainUid(stem.substr(first + 1, second - first - 1));
    if (!filer || !validLabel(filing.label) || !validFilingId(filing.id)) {
        return std::nullopt;
    }
    filing.filer = *filer;
    return filing;
}

std::string newFilingId() {
    std::array<unsigned char, 16> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        throw LoadError("no random identifier for the filing can be made");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    // The high half goes first: byte 0x3f becomes "3f", and 16 bytes make 32 digits.
    for (const unsigned char byte : bytes) {
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0xF]);
    }
    return id;
}

} // namespace fenmarl::launchd
