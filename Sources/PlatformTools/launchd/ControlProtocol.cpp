/*
 * Turns control requests and replies into JSON text and back, wraps them in length-prefixed
 * frames, and holds the checks for the names that travel in them. A sender passes a request
 * through encodeRequest and frame; the receiver reads the header, asks frameLength how much
 * follows and hands the payload to decodeRequest. The encoders write what they are given, while
 * decodeRequest runs each field through the parsers and validators here before a request comes
 * out. The parsers report bad input as an empty optional, and no function keeps state between
 * calls.
 */
#include "ControlProtocol.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

namespace fenmarl::launchd {

namespace {

constexpr std::string_view guiPrefix = "gui/";

// Accepts just one spelling of each uid, so equal domains have equal text: "0" and "501" pass,
// while "", "007" and "+5" do not. Ten digits are enough for the largest 32-bit number and cannot
// overflow the 64-bit value.
std::optional<uid_t> parseUid(std::string_view digits) {
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // (uid_t)-1 means "no change" to the kernel, so it never names a user.
    if (error != std::errc() || end != digits.data() + digits.size() || value >= std::numeric_limits<uid_t>::max()) {
        return std::nullopt;
    }
    return static_cast<uid_t>(value);
}

// The first character must be a letter or digit, which rules out labels such as ".", ".." and
// "-k".
bool labelCharacter(char c, bool first) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alphanumeric || (!first && (c == '.' || c == '@' || c == '_' || c == '-'));
}

std::string hexText(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // Without the cast a byte of 0x80 or more could be a negative char and index before the
        // table. 0xA7 gives digits[10] and digits[7], "a7".
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text;
}

// Reverses hexText and takes only its lower-case digits: "a7" gives (10 << 4) | 7 = 167. An odd
// length or any other character gives nothing; empty text gives empty bytes.
std::optional<std::string> hexBytes(const std::string& text) {
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    return bytes;
}

// Treats an absent key and a JSON null alike. A value of the wrong type makes get throw, which
// decodeRequest catches.
template <typename T> std::optional<T> member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->get<T>();
}

} // namespace

const char* rawValue(Verb verb) {
    for (const auto& entry : verbTable) {
        if (entry.verb == verb) {
            return entry.raw;
        }
    }
    // Reached only by a value outside verbTable; parseVerb does not accept the empty text in turn.
    return "";
}

std::optional<Verb> parseVerb(std::string_view raw) {
    for (const auto& entry : verbTable) {
        if (raw == entry.raw) {
            return entry.verb;
        }
    }
    return std::nullopt;
}

std::string Domain::text() const {
    return kind == DomainKind::system ? "system" : "gui/" + std::to_string(uid);
}

std::optional<Domain> parseDomain(std::string_view text) {
    if (text == "system") {
        return Domain{DomainKind::system, 0};
    }
    // substr clips at the end of a shorter text instead of throwing, and once the prefix has
    // matched, the substr below starts within the text.
    if (text.substr(0, guiPrefix.size()) != guiPrefix) {
        return std::nullopt;
    }
    const auto uid = parseUid(text.substr(guiPrefix.size()));
    if (!uid) {
        return std::nullopt;
    }
    return Domain{DomainKind::gui, *uid};
}

std::optional<ServiceTarget> parseServiceTarget(std::string_view text) {
    // The last slash is the divider, because a gui domain holds one itself:
    // "gui/501/com.example.a" splits into "gui/501" and "com.example.a". A label can hold none.
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto domain = parseDomain(text.substr(0, slash));
    const std::string_view label = text.substr(slash + 1);
    if (!domain || !validLabel(label)) {
        return std::nullopt;
    }
    return ServiceTarget{*domain, std::string(label)};
}

bool validLabel(std::string_view label) {
    if (label.empty() || label.size() > 255) {
        return false;
    }
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (!labelCharacter(label[i], i == 0)) {
            return false;
        }
    }
    return true;
}

// `at` must lie inside the text, since the lead byte is read unchecked. E2 82 AC yields 0x2, then
// 0x82, then 0x20AC, and returns 3. On a return of 0, `codePoint` is left as it was.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // The sequence length, the payload bits of the lead byte and the smallest value of that length.
    struct Form {
        unsigned char first, last;
        std::size_t length;
        unsigned char mask;
        char32_t lowest;
    };
    // Leads that fit no row are refused: 80 to BF are continuation bytes, C0 and C1 could only
    // begin overlong forms, and F5 upward would pass U+10FFFF.
    static constexpr Form forms[] = {
        {0xC2, 0xDF, 2, 0x1F, 0x80}, {0xE0, 0xEF, 3, 0x0F, 0x800}, {0xF0, 0xF4, 4, 0x07, 0x10000}};
    const Form* form = nullptr;
    for (const auto& candidate : forms) {
        if (lead >= candidate.first && lead <= candidate.last) {
            form = &candidate;
        }
    }
    if (form == nullptr) {
        return 0;
    }
    const std::size_t length = form->length;
    const char32_t lowest = form->lowest;
    char32_t value = lead & form->mask;
    // Must come before the loop, which would otherwise read past the end of a text cut off inside
    // a sequence.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // The lead ranges alone let some bad values through: E0 80 80 gives 0, below 0x800; ED A0 80
    // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    codePoint = value;
    return length;
}

// Each round advances by at least one byte or returns, so the loop ends. Empty text is valid.
bool validUtf8(std::string_view text) {
    char32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at, codePoint);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string frame(std::string_view payload) {
    // The header has room for 32 bits, so the payload must be shorter than 4 GiB. A length of 258
    // is sent as 00 00 01 02.
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(frameHeaderSize + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    out.append(payload);
    return out;
}

// Each byte is widened before its shift, as 0x80 << 24 would not fit an int. The limits
// maxRequestSize and maxReplySize are not applied here; that is left to the caller.
std::size_t frameLength(const unsigned char header[frameHeaderSize]) {
    return (static_cast<std::size_t>(header[0]) << 24) | (static_cast<std::size_t>(header[1]) << 16) |
           (static_cast<std::size_t>(header[2]) << 8) | static_cast<std::size_t>(header[3]);
}

bool validFilingId(std::string_view id) {
    return id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Optional fields are written only when they differ from their defaults, and decodeRequest
// restores those defaults for absent keys. dump throws when a string, such as the path, is not
// UTF-8.
std::string encodeRequest(const ControlRequest& request) {
    nlohmann::json object = {{"verb", rawValue(request.verb)}, {"domain", request.domain.text()}};
    if (request.label) {
        object["label"] = *request.label;
    }
    if (request.path) {
        object["path"] = *request.path;
    }
    if (request.killRunning) {
        object["killRunning"] = true;
    }
    if (request.signal != 0) {
        object["signal"] = request.signal;
    }
    // A grant is raw bytes, which a JSON string cannot carry unless they happen to be UTF-8; hex
    // doubles its length.
    if (request.grant) {
        object["grant"] = hexText(*request.grant);
    }
    if (request.filing) {
        object["filing"] = *request.filing;
    }
    return object.dump();
}

// Checks the form of each field, not whether the verb needs it: a kill without a label or signal
// decodes. `problem` is written only on failure.
std::optional<ControlRequest> decodeRequest(std::string_view text, std::string& problem) {
    try {
        const auto object = nlohmann::json::parse(text);
        if (!object.is_object()) {
            problem = "the request is not a JSON object";
            return std::nullopt;
        }
        ControlRequest request;
        // A missing key or a value that is not a string throws here and ends in the catch below.
        const auto verb = parseVerb(object.at("verb").get<std::string>());
        const auto domain = parseDomain(object.at("domain").get<std::string>());
        if (!verb || !domain) {
            problem = "the request names no known subcommand or domain";
            return std::nullopt;
        }
        request.verb = *verb;
        request.domain = *domain;
        request.label = member<std::string>(object, "label");
        request.path = member<std::string>(object, "path");
        request.killRunning = member<bool>(object, "killRunning").value_or(false);
        // Absent or null leaves signal at 0, the value encodeRequest omits; an explicit 0 is
        // refused. An unsigned number too large for int64_t turns negative and fails the lower
        // bound.
        if (const auto signal = object.find("signal"); signal != object.end() && !signal->is_null()) {
            // Checked before conversion: anyone may connect, and a huge or fractional number must not
            // reach an integer cast.
            if (!signal->is_number_integer() || signal->get<std::int64_t>() < 1 || signal->get<std::int64_t>() > 64) {
                problem = "the request names a signal outside 1 to 64";
                return std::nullopt;
            }
            request.signal = static_cast<int>(signal->get<std::int64_t>());
        }
        if (const auto grant = member<std::string>(object, "grant")) {
            // The length is tested before decoding: 64 bytes are 128 hex digits, so longer text is
            // refused without being converted.
            request.grant = grant->size() <= 2 * maxGrantSize ? hexBytes(*grant) : std::nullopt;
            if (!request.grant) {
                problem =
                    "the request carries a grant that is not hex of at most " + std::to_string(maxGrantSize) + " bytes";
                return std::nullopt;
            }
        }
        request.filing = member<std::string>(object, "filing");
        if (request.filing && !validFilingId(*request.filing)) {
            problem = "the request names a filing that is not 32 lower-case hex digits";
            return std::nullopt;
        }
        if (request.label && !validLabel(*request.label)) {
            problem = "the request names an invalid label";
            return std::nullopt;
        }
        // The test for an empty path must precede front(). A NUL is refused because system calls
        // would take the path to end there.
        if (request.path &&
            (request.path->empty() || request.path->front() != '/' || request.path->find('\0') != std::string::npos)) {
            problem = "the request names a property list by a path that is not absolute";
            return std::nullopt;
        }
        return request;
    } catch (const nlohmann::json::exception&) {
        problem = "the request is not well-formed JSON of the expected shape";
        return std::nullopt;
    }
}

// All three members are written even when empty, because decodeReply requires each of them.
std::string encodeReply(const ControlReply& reply) {
    // Printed values may hold any bytes a property list held; replace what is not UTF-8.
    return nlohmann::json{{"status", reply.status}, {"output", reply.output}, {"error", reply.error}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A text that is no object, lacks a member or holds one of the wrong type throws inside and comes
// back as nothing.
std::optional<ControlReply> decodeReply(std::string_view text) {
    try {
        const auto object = nlohmann::json::parse(text);
        ControlReply reply;
        reply.status = object.at("status").get<int>();
        reply.output = object.at("output").get<std::string>();
        reply.error = object.at("error").get<std::string>();
        return reply;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string controlSocketPath(const std::string& root) {
    return root + "/var/run/launchd.sock";
}

} // namespace fenmarl::launchd
