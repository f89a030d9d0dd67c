// The managed PATH block inside the text of a login profile.

#include "FenmarlCore/CLISelection/CLISelection.hpp"

#include <cstddef>

#include "FenmarlCore/Command/FenmarlError.hpp"

namespace fenmarl {

namespace {

constexpr const char* damagedBlock = "The shell profile contains an incomplete or duplicate Kestrow PATH block.";
constexpr const char* unsafeFolder = "This tool\u2019s bin path cannot be represented safely in PATH.";

// Every line, split at each line feed: a text ending in a line feed ends with an empty line, so
// joining the lines back with line feeds gives the same bytes.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    result.push_back(text.substr(start));
    return result;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) {
            text += '\n';
        }
        text += lines[index];
    }
    return text;
}

// One single-quoted shell word: a quote inside ends the word, adds an escaped quote and reopens it.
std::string singleQuotedBody(const std::string& text) {
    std::string quoted;
    for (const char character : text) {
        if (character == '\'') {
            quoted += "'\\''";
        } else {
            quoted += character;
        }
    }
    return quoted;
}

std::vector<std::string> blockLines(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return {};
    }
    std::string folders;
    for (const std::string& path : paths) {
        if (!folders.empty()) {
            folders += ':';
        }
        folders += singleQuotedBody(path);
    }
    return {CLISelection::startMarker, "export PATH='" + folders + "':\"$PATH\"", CLISelection::endMarker};
}

} // namespace

std::string CLISelection::document(const std::string& text, const std::vector<std::string>& paths) {
    std::vector<std::string> profileLines = lines(text);

    std::vector<std::size_t> starts;
    std::vector<std::size_t> ends;
    for (std::size_t index = 0; index < profileLines.size(); ++index) {
        if (profileLines[index] == startMarker) {
            starts.push_back(index);
        } else if (profileLines[index] == endMarker) {
            ends.push_back(index);
        }
    }
    if (starts.size() != ends.size() || starts.size() > 1 || (starts.size() == 1 && ends.front() < starts.front())) {
        throw FenmarlError(damagedBlock);
    }

    // After the marker check, so a damaged block is what the user hears about first.
    for (const std::string& path : paths) {
        if (path.empty() || path.front() != '/' || path.find(':') != std::string::npos ||
            path.find('\n') != std::string::npos) {
            throw FenmarlError(unsafeFolder);
        }
    }

    const std::vector<std::string> block = blockLines(paths);
    if (starts.size() == 1) {
        const auto first = profileLines.begin() + static_cast<std::ptrdiff_t>(starts.front());
        const auto last = profileLines.begin() + static_cast<std::ptrdiff_t>(ends.front()) + 1;
        // A block that ends the text without a line feed leaves the line feed before it in place: that
        // byte ended the line above, which is not the block's.
        const bool endsText = ends.front() + 1 == profileLines.size();
        const std::vector<std::string> replacement = block.empty() && endsText ? std::vector<std::string>{""} : block;
        profileLines.insert(profileLines.erase(first, last), replacement.begin(), replacement.end());
        return joined(profileLines);
    }
    if (block.empty()) {
        return text;
    }
    std::string updated = text;
    if (!updated.empty() && updated.back() != '\n') {
        updated += '\n';
    }
    return updated + joined(block) + "\n";
}

} // namespace fenmarl
