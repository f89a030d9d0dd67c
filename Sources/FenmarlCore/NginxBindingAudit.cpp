/*
 * Checks from a configuration dump that Nginx would listen only on loopback addresses or Unix
 * sockets. The dump is first split into parsed files by path; the include walk then starts at the
 * main file and flattens them into one list of directives, each with its nesting depth in the
 * combined configuration. A last pass over that list uses the depths alone to tell which server
 * block a listen belongs to. Whatever cannot be parsed, followed or matched to an include ends in
 * an exception, so a plain return means the whole dump was accounted for.
 */
#include "FenmarlCore/NginxBindingAudit.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <fnmatch.h>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace fenmarl {

namespace NginxBindingAudit {

namespace {

using Files = std::map<std::string, std::vector<NginxSyntax::Statement>>;

constexpr std::string_view sectionHeader = "# configuration file ";

// One statement of the walk, with the depth it has at the include site that reached its file.
struct Directive {
    NginxSyntax::Statement statement;
    std::string path;
    int depth = 0;
};

// One file section of the dump being collected.
struct Section {
    // Stays empty until the first header is met, which is how leading lines are told from file
    // contents.
    std::optional<std::string> path;
    std::vector<std::string_view> lines;
};

// Runs when the next header appears and once more at the end of the dump. It empties the lines but
// leaves the path, which the caller then replaces. A repeated path is refused because the map
// could keep only one of the two texts.
void storeSection(Section& section, Files& files) {
    if (!section.path) {
        return;
    }
    const std::string& path = *section.path;
    if (files.contains(path)) {
        throw FenmarlError("Nginx reported multiple configuration sections for " + path + ".");
    }
    std::string text;
    for (std::size_t index = 0; index < section.lines.size(); ++index) {
        if (index > 0) {
            text += '\n';
        }
        text += section.lines[index];
    }
    try {
        files.emplace(path, NginxSyntax::statements(text));
    } catch (const FenmarlError& error) {
        throw FenmarlError("Could not read listener directives in " + path + ". " + error.message());
    }
    section.lines.clear();
}

// The header "# configuration file /etc/nginx/nginx.conf:" yields "/etc/nginx/nginx.conf": the
// prefix and the final colon are cut off.
std::optional<std::string> headerPath(std::string_view line) {
    if (line.size() > sectionHeader.size() && line.starts_with(sectionHeader) && line.ends_with(':')) {
        return std::string(line.substr(sectionHeader.size(), line.size() - sectionHeader.size() - 1));
    }
    return std::nullopt;
}

// The dump's file sections by path. Lines before the first header belong to no file. A comment that
// looks exactly like a header starts a section: nginx prints files verbatim, so the dump cannot tell.
Files configurationFiles(std::string_view dump) {
    Files files;
    Section section;
    std::size_t start = 0;
    // The comparison is `<=` so that the piece after a final newline is read as an empty line,
    // which keeps that newline when the lines are joined again. With no newline left, `end`
    // becomes the dump's size and `start` moves past it, ending the loop.
    while (start <= dump.size()) {
        const std::size_t end = std::min(dump.find('\n', start), dump.size());
        const std::string_view line = dump.substr(start, end - start);
        if (auto path = headerPath(line)) {
            storeSection(section, files);
            section.path = std::move(path);
        } else if (section.path) {
            section.lines.push_back(line);
        }
        start = end + 1;
    }
    // No header follows the last file, so it has to be stored here.
    storeSection(section, files);
    return files;
}

// The folder of a path: everything before its last "/" ("/" for a file at the root).
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string appendingComponent(const std::string& directory, const std::string& component) {
    if (directory.empty()) {
        return component;
    }
    return directory.ends_with('/') ? directory + component : directory + "/" + component;
}

bool isGlob(const std::string& pattern) {
    return pattern.find_first_of("*?[") != std::string::npos;
}

// Wildcards match neither "/" nor a leading "." of a name, as nginx's own glob expansion does.
bool globMatches(const std::string& pattern, const std::string& path) {
    return ::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0;
}

// The state of one include walk.
struct Expansion {
    const Files& files;
    std::string baseDirectory;
    std::vector<Directive> directives;
    std::set<std::string> visited;
    int examined = 0;

    // `trail` holds the files above this one in the include chain, not all files seen. Two sibling
    // includes may therefore name the same file, and its directives are listed once for each, but
    // a file that includes itself, directly or through others, is refused instead of recursing
    // forever.
    void expand(const std::string& path, int depth, const std::set<std::string>& trail) {
        const auto file = files.find(path);
        if (file == files.end() || trail.size() > includeChainLimit || trail.contains(path)) {
            throw FenmarlError("Nginx listener inspection could not follow the configuration at " + path + ".");
        }
        std::set<std::string> chain = trail;
        chain.insert(path);
        visited.insert(path);
        for (const NginxSyntax::Statement& statement : file->second) {
            // Include statements count too, and a file reached twice is counted twice. This bounds
            // the total work when files repeat their includes, which the limit on chain length
            // alone would not.
            if (++examined > statementLimit) {
                throw FenmarlError("The Nginx configuration is too large to verify local listeners.");
            }
            // Depths add up across files. If "include" stands at depth 1 inside http, a server at
            // depth 0 of the included file gets depth 1, and its listen at depth 1 gets depth 2.
            const int effectiveDepth = statement.depth + depth;
            if (statement.words.size() == 2 && statement.words[0] == "include") {
                for (const std::string& target : includeTargets(statement.words[1])) {
                    expand(target, effectiveDepth, chain);
                }
            } else {
                directives.push_back(Directive{statement, path, effectiveDepth});
            }
        }
    }

    // The reported files an include names; a glob that matches none of them names nothing.
    std::vector<std::string> includeTargets(const std::string& word) const {
        const std::string pattern = word.starts_with("/") ? word : appendingComponent(baseDirectory, word);
        // A plain path is returned even if the dump has no such file; `expand` then throws for it.
        if (!isGlob(pattern)) {
            return {pattern};
        }
        std::vector<std::string> targets;
        for (const auto& entry : files) { // map order: ascending
            if (globMatches(pattern, entry.first)) {
                targets.push_back(entry.first);
            }
        }
        return targets;
    }
};

bool isLoopbackIPv6(const std::string& text) {
    // Comparing parsed bytes instead of text accepts other spellings of the same address, such as
    // "0:0:0:0:0:0:0:1".
    std::array<unsigned char, 16> address{};
    if (::inet_pton(AF_INET6, text.c_str(), address.data()) != 1) {
        return false;
    }
    constexpr std::array<unsigned char, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address == loopback;
}

bool isLoopbackIPv4(const std::string& text) {
    std::array<unsigned char, 4> address{};
    return ::inet_pton(AF_INET, text.c_str(), address.data()) == 1 && address[0] == 127;
}

// 127.0.0.0/8, [::1] or an absolute Unix socket. A bare port, "*", a wildcard address or a host name
// binds wider than loopback, or cannot be judged without resolving it.
bool isLocal(const std::string& address) {
    // The size test rejects a bare "unix:/", which has exactly six characters and names no socket.
    if (address.starts_with("unix:/") && address.size() > 6) {
        return true;
    }
    if (address.starts_with("[")) {
        const std::size_t close = address.find(']');
        if (close != std::string::npos) {
            // For "[::1]:8080" the bracket closes at index 4, so the three characters "::1" are
            // judged and the port is ignored.
            return isLoopbackIPv6(address.substr(1, close - 1));
        }
    }
    return isLoopbackIPv4(address.substr(0, address.find(':')));
}

std::string defaultListenerSentence(const std::string& path) {
    return "A server block in " + path +
           " uses the default listener. Add an explicit loopback listen directive to bind it locally.";
}

struct ServerBlock {
    std::string path;
    int depth = 0;
    bool ownListen = false;
};

// Relies on walk order: a block's contents directly follow it with greater depths, so one open
// server is enough to track.
void requireListens(const std::vector<Directive>& directives, const std::string& configuration) {
    std::optional<ServerBlock> open;
    bool sawServer = false;
    for (const Directive& directive : directives) {
        const std::vector<std::string>& words = directive.statement.words;
        // This must come before the server test below. With two servers at depth 1, the second one
        // ends the first, whose listen has to be settled before `open` is overwritten.
        if (open && directive.depth <= open->depth) {
            if (!open->ownListen) {
                throw FenmarlError(defaultListenerSentence(open->path));
            }
            open.reset();
        }
        if (directive.statement.block && words == std::vector<std::string>{"server"}) {
            open = ServerBlock{directive.path, directive.depth, false};
            sawServer = true;
        }
        // Applies inside and outside server blocks, so a wide listen is refused wherever it
        // stands.
        if (words.front() == "listen") {
            if (words.size() < 2 || !isLocal(words[1])) {
                const std::string address = words.size() < 2 ? "(missing address)" : words[1];
                throw FenmarlError("For local-only startup, change listen " + address + " in " + directive.path +
                                   " to an explicit loopback address. For example, use listen 127.0.0.1:8080; or "
                                   "listen [::1]:8080;.");
            }
            // Only a direct child counts. For a server at depth 1 that is a listen at depth 2; one
            // nested deeper leaves the server on its default listener.
            if (open && directive.depth == open->depth + 1) {
                open->ownListen = true;
            }
        }
    }
    // A server at the end of the list has no later directive to close it, so it is settled here.
    if (open && !open->ownListen) {
        throw FenmarlError(defaultListenerSentence(open->path));
    }
    if (!sawServer) {
        throw FenmarlError("No Nginx server blocks could be verified in " + configuration + ".");
    }
}

} // namespace

void requireLocalBindings(std::string_view dump, const std::string& configuration) {
    const Files files = configurationFiles(dump);
    // The walk keeps a reference to `files`, which must outlive it.
    Expansion expansion{files, directoryOf(configuration), {}, {}, 0};
    expansion.expand(configuration, 0, {});
    // `expand` marks only paths found in `files`, so equal sizes mean every reported file was
    // reached. A leftover file would hold listens that were not checked.
    if (expansion.visited.size() != files.size()) {
        throw FenmarlError("Some Nginx configuration files could not be associated with an include. Review " +
                           configuration + ".");
    }
    requireListens(expansion.directives, configuration);
}

} // namespace NginxBindingAudit

} // namespace fenmarl
