#include "FenmarlCore/Stack/ServerLogLine.hpp"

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
constexpr std::array<std::string_view, 3> fatalMarks{"FATAL:", "PANIC:", "ERROR:"};
constexpr std::array<std::string_view, 9> severities{"FATAL:", "PANIC:", "ERROR:", "WARNING:", "LOG:",
                                                     "HINT:",  "DETAIL:", "NOTICE:", "STATEMENT:"};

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

// From the first severity word on, when one follows a time stamp and process number.
std::string_view fromSeverity(std::string_view line) {
    std::size_t first = std::string_view::npos;
    for (const std::string_view severity : severities) {
        first = std::min(first, line.find(severity));
    }
    return first == std::string_view::npos ? line : line.substr(first);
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
    if (text.size() > longestLine) {
        std::size_t cut = longestLine;
        // Never inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text = text.substr(0, cut) + "\u2026";
    }
    return text;
}

} // namespace

std::optional<std::string> lastServerLogLineOf(std::string_view text) {
    std::string_view chosen;
    std::string_view lastFatal;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trimmed(text.substr(start, end - start));
        if (!line.empty()) {
            chosen = line;
            if (reportsFatal(line)) {
                lastFatal = line;
            }
        }
        start = end + 1;
    }
    if (!lastFatal.empty()) {
        chosen = lastFatal;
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
