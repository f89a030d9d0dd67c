/*
 * Brings paths into one absolute spelling and pulls capture groups out of text. `canonical` asks
 * the file system first and falls back on work with the text alone. The two pattern functions
 * compile their pattern on every call and treat one that does not compile like one without a
 * match, so a caller cannot tell these apart.
 */
#include "FenmarlCore/Command/Patterns.hpp"

#include "FenmarlCore/Unicode/Regex.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace fenmarl {

namespace {

std::optional<std::string> realPath(const std::string& path) {
    // The C call would stop at the NUL and resolve a different, shorter path.
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::string currentDirectory() {
    std::string buffer(PATH_MAX, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return "/"; // an unreachable working directory leaves only the root to stand on
        }
        // ERANGE means the buffer was too small for the path, so a larger one is worth a try.
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.c_str());
}

std::string lexicalNormalForm(std::string_view path) {
    const std::string absolute =
        (!path.empty() && path.front() == '/') ? std::string(path) : currentDirectory() + "/" + std::string(path);
    std::vector<std::string_view> components;
    const std::string_view view(absolute);
    std::size_t start = 0;
    // Empty and "." components vanish and ".." removes the one before it: "/a/./b//../c" becomes
    // "/a/c". At the root ".." has nothing to remove, so "/../a" gives "/a".
    while (start <= view.size()) {
        const std::size_t end = std::min(view.find('/', start), view.size());
        const std::string_view component = view.substr(start, end - start);
        if (component == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    if (components.empty()) {
        return "/";
    }
    std::string result;
    for (const auto component : components) {
        result += '/';
        result += component;
    }
    return result;
}

} // namespace

std::string canonical(std::string_view path) {
    if (auto resolved = realPath(std::string(path))) {
        return *resolved;
    }
    // Reached for a path that does not exist, for example. Symbolic links are not followed here,
    // so ".." after a link drops just the link's name.
    return lexicalNormalForm(path);
}

std::optional<std::string> firstMatch(std::string_view pattern, std::string_view text) {
    const auto regex = Regex::compile(pattern);
    if (!regex) {
        return std::nullopt;
    }
    const auto match = regex->firstMatch(text);
    // The result is the group at index 1, so a match with fewer groups gives nothing too.
    if (!match || match->groups.size() < 2) {
        return std::nullopt;
    }
    return match->groups[1];
}

std::vector<std::vector<std::string>> captureGroups(std::string_view pattern, std::string_view text) {
    std::vector<std::vector<std::string>> result;
    const auto regex = Regex::compile(pattern);
    if (!regex) {
        return result;
    }
    for (const auto& match : regex->allMatches(text)) {
        std::vector<std::string> groups;
        groups.reserve(match.groups.size());
        for (const auto& group : match.groups) {
            // A group without a value becomes an empty string, which keeps the later groups at
            // their index.
            groups.push_back(group.value_or(""));
        }
        result.push_back(std::move(groups));
    }
    return result;
}

} // namespace fenmarl
