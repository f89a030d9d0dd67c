#include "FenmarlCore/Stack/ServerLogLine.hpp"

#include "FenmarlCore/Unicode/Shortened.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

namespace {

constexpr off_t tailBytes = 64 * 1024;
constexpr std::size_t longestLine = 300;
// PostgreSQL's and PHP-FPM's words for a failure, nginx's levels from error up, MariaDB's.
constexpr std::array<std::string_view, 8> fatalMarks{"FATAL:",  "PANIC:", "ERROR:",  "[emerg]",
                                                     "[alert]", "[crit]", "[error]", "[ERROR]"};
constexpr std::array<std::string_view, 17> severities{
    "FATAL:",  "PANIC:",  "ERROR:", "WARNING:", "LOG:",   "HINT:",    "DETAIL:", "NOTICE:",  "STATEMENT:",
    "[emerg]", "[alert]", "[crit]", "[error]",  "[warn]", "[notice]", "[ERROR]", "[Warning]"};
// Last words that only say a server gave up over what the lines above them report (nginx after its
// bind attempts, PHP-FPM and MariaDB after a failed start): the failure before them says why.
constexpr std::array<std::string_view, 3> givingUp{"still could not bind()", "FPM initialization failed", "Aborting"};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && isSpace(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && isSpace(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}

bool reportsFatal(std::string_view line) {
    for (const std::string_view mark : fatalMarks) {
        if (line.find(mark) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of nginx's "<pid>#<thread>: " at the start of `text`; 0 when it does not start so.
std::size_t processPrefix(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    if (at == 0 || at >= text.size() || text[at] != '#') {
        return 0;
    }
    const std::size_t thread = ++at;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    if (at == thread || text.substr(at, 2) != ": ") {
        return 0;
    }
    return at + 2;
}

// From the first severity word on, when one follows a time stamp and process number; a process and
// thread number after a bracketed severity (nginx's) go too.
std::string fromSeverity(std::string_view line) {
    std::size_t first = std::string_view::npos;
    std::string_view found;
    for (const std::string_view severity : severities) {
        const std::size_t at = line.find(severity);
        if (at < first) {
            first = at;
            found = severity;
        }
    }
    if (first == std::string_view::npos) {
        return std::string(line);
    }
    std::string_view rest = line.substr(first + found.size());
    if (found.front() == '[') {
        rest = trimmed(rest);
        rest.remove_prefix(processPrefix(rest));
        return std::string(found) + " " + std::string(rest);
    }
    return std::string(line.substr(first));
}

// Whether the line, past its severity, only says the server gave up.
bool givesUp(std::string_view line) {
    const std::string text = fromSeverity(line);
    for (const std::string_view words : givingUp) {
        if (text.ends_with(words)) {
            return true;
        }
    }
    return false;
}

std::string oneLine(std::string_view line) {
    std::string text;
    for (const char c : line) {
        if (isSpace(c)) {
            if (!text.empty() && text.back() != ' ') {
                text += ' ';
            }
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
            text += c;
        }
    }
    return text::shortenedHead(text, longestLine);
}

} // namespace

std::optional<std::string> lastServerLogLineOf(std::string_view text) {
    std::string_view chosen;
    std::string_view lastFatal;
    std::string_view fatalBeforeGivingUp;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trimmed(text.substr(start, end - start));
        if (!line.empty()) {
            chosen = line;
            if (reportsFatal(line)) {
                if (!givesUp(line)) {
                    fatalBeforeGivingUp = line;
                }
                lastFatal = line;
            }
        }
        start = end + 1;
    }
    if (!lastFatal.empty()) {
        chosen = givesUp(lastFatal) && !fatalBeforeGivingUp.empty() ? fatalBeforeGivingUp : lastFatal;
    }
    if (chosen.empty()) {
        return std::nullopt;
    }
    std::string line = oneLine(fromSeverity(chosen));
    return line.empty() ? std::nullopt : std::optional(std::move(line));
}

std::optional<std::string> lastServerLogLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::string text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t from = status.st_size > tailBytes ? status.st_size - tailBytes : 0;
        std::vector<char> buffer(static_cast<std::size_t>(tailBytes));
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const ssize_t got = ::pread(fd, buffer.data() + filled, buffer.size() - filled,
                                        from + static_cast<off_t>(filled));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        text.assign(buffer.data(), filled);
        // A tail that starts inside a line drops that partial line.
        if (from > 0) {
            const std::size_t newline = text.find('\n');
            text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
        }
    }
    ::close(fd);
    return lastServerLogLineOf(text);
}

} // namespace fenmarl
