#pragma once

// The conversation between launchctl and the supervisor over the control socket
// <root>/var/run/launchd.sock: one request and one reply per connection, each a frame made of a
// 4-byte big-endian length and that many bytes of JSON. The client has parsed its command line into
// a request; the supervisor checks every field again, since anyone may connect.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace fenmarl::launchd {

enum class Verb { print, bootstrap, bootout, kickstart, kill, enable, disable, printDisabled, printPending };

struct VerbEntry {
    Verb verb;
    const char* raw; // the launchctl subcommand and the JSON value
};

inline constexpr VerbEntry verbTable[] = {
    {Verb::print, "print"},
    {Verb::bootstrap, "bootstrap"},
    {Verb::bootout, "bootout"},
    {Verb::kickstart, "kickstart"},
    {Verb::kill, "kill"},
    {Verb::enable, "enable"},
    {Verb::disable, "disable"},
    {Verb::printDisabled, "print-disabled"},
    {Verb::printPending, "print-pending"},
};

const char* rawValue(Verb verb);
std::optional<Verb> parseVerb(std::string_view raw);

// Exit statuses of launchctl, carried in the reply. Numbered as the target platform numbers them.
namespace status {
inline constexpr int ok = 0;
inline constexpr int notPermitted = 1;
inline constexpr int noProcess = 3;
inline constexpr int ioError = 5;  // a property list or its sockets could not be loaded
inline constexpr int noSpace = 28; // the domain holds as much as it may store
inline constexpr int alreadyLoaded = 37;
inline constexpr int usage = 64;
inline constexpr int temporaryFailure = 75; // supervisor unreachable or shutting down
inline constexpr int notFound = 113;
inline constexpr int disabled = 119;
inline constexpr int unsupportedDomain = 125;
} // namespace status

enum class DomainKind { system, gui };

// "system" or "gui/<uid>".
struct Domain {
    DomainKind kind = DomainKind::system;
    uid_t uid = 0; // the user of a gui domain; 0 for system

    std::string text() const;
    bool operator==(const Domain&) const = default;
    auto operator<=>(const Domain&) const = default;
};

std::optional<Domain> parseDomain(std::string_view text);

// "<domain>/<label>".
struct ServiceTarget {
    Domain domain;
    std::string label;

    std::string text() const { return domain.text() + "/" + label; }
    bool operator==(const ServiceTarget&) const = default;
};

std::optional<ServiceTarget> parseServiceTarget(std::string_view text);

// A filing identifier is 32 lower-case hex digits.
bool validFilingId(std::string_view id);

// A label starts with a letter or digit and goes on with letters, digits, ".", "@", "_" and "-",
// at most 255 bytes: it is safe in a target, a file name and a printed line.
bool validLabel(std::string_view label);

// The length of the well-formed UTF-8 sequence that starts at `at` (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 when the bytes there are not one. Its code point goes to `codePoint`.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at, char32_t& codePoint);
bool validUtf8(std::string_view text);

struct ControlRequest {
    Verb verb = Verb::print;
    Domain domain;
    std::optional<std::string> label; // every verb but bootstrap, print-disabled, print-pending (and bootout by
                                      // path) names a service
    std::optional<std::string> path;  // bootstrap, bootout by path: an absolute property-list path
    bool killRunning = false;         // kickstart -k
    int signal = 0;                   // kill
    // enable: an administrator's grant (the authorization service's handle, 32 bytes) with which a
    // user who is not root approves a registration awaiting approval; bootout of a label: one with
    // which such a user declines it. Carried as hex.
    std::optional<std::string> grant;
    // enable and bootout of a system-domain label: which of the label's filings awaiting approval the
    // request approves or removes (the identifier print-pending shows). A grant is good for one filing
    // only, so a request carrying one names it; root's may leave it out while one filing waits.
    std::optional<std::string> filing;

    bool operator==(const ControlRequest&) const = default;
};

struct ControlReply {
    int status = status::ok;
    std::string output; // launchctl's standard output
    std::string error;  // launchctl's standard error

    bool operator==(const ControlReply&) const = default;
};

inline constexpr std::size_t frameHeaderSize = 4;
inline constexpr std::size_t maxRequestSize = 64 * 1024;
inline constexpr std::size_t maxReplySize = 16 * 1024 * 1024;
// Longest grant a request may carry; the supervisor takes only grants of exactly 32 bytes.
inline constexpr std::size_t maxGrantSize = 64;

// The frame of a payload: its length in 4 bytes, big-endian, then the payload.
std::string frame(std::string_view payload);
// The payload length a header announces.
std::size_t frameLength(const unsigned char header[frameHeaderSize]);

std::string encodeRequest(const ControlRequest& request);
// Absent with `problem` set when the text is not a well-formed request.
std::optional<ControlRequest> decodeRequest(std::string_view text, std::string& problem);
std::string encodeReply(const ControlReply& reply);
std::optional<ControlReply> decodeReply(std::string_view text);

// <root>/var/run/launchd.sock
std::string controlSocketPath(const std::string& root);

} // namespace fenmarl::launchd
