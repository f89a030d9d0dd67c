#include "FenmarlCore/Configuration/ServerBlockRewrites.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/ServerBlock.hpp"
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace fenmarl {

namespace {

constexpr const char* listenerNotLocated = "The native HTTP listener could not be located.";
constexpr const char* listenerMoved = "The Nginx listener no longer matches the site’s registered port.";
constexpr const char* identicalListeners =
    "Moving the listener would leave two identical listen directives in the server block.";

struct Insertion {
    std::size_t position;
    std::string text;
};

bool startsWith(const NginxSyntax::Statement& statement, std::string_view first) {
    return statement.words.front() == first;
}

bool passesHTTPS(const NginxSyntax::Statement& statement) {
    return statement.words.size() >= 2 && statement.words[0] == "fastcgi_param" && statement.words[1] == "HTTPS";
}

// The white space that begins the line of the directive at `position`, so that a line inserted in front
// of it lines up with it; `fallback` when the directive does not begin its line.
std::string indentationAt(std::string_view text, std::size_t position, std::string_view fallback) {
    const std::size_t lineFeed = position == 0 ? std::string_view::npos : text.rfind('\n', position - 1);
    const std::size_t start = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
    const std::string_view prefix = text.substr(start, position - start);
    if (prefix.find_first_not_of(" \t") != std::string_view::npos) {
        return std::string(fallback);
    }
    return std::string(prefix);
}

} // namespace

std::string addingTLSDirectives(std::string_view block, const LocalTLSMaterial& material) {
    const std::vector<NginxSyntax::Statement> statements = NginxSyntax::statements(block);

    const auto anchor = std::find_if(statements.begin(), statements.end(), [](const NginxSyntax::Statement& statement) {
        return startsWith(statement, "listen");
    });
    if (anchor == statements.end() || anchor->depth != 1) {
        throw FenmarlError(listenerNotLocated);
    }

    std::vector<std::string> lines = {
        "listen 127.0.0.1:" + std::to_string(LocalTLS::upstreamPort) + " ssl;",
        "ssl_certificate " + nginxQuoted(material.serverCertificate()) + ";",
        "ssl_certificate_key " + nginxQuoted(material.serverKey()) + ";",
        "ssl_protocols TLSv1.2 TLSv1.3;",
    };
    // Behind the port-443 forwarder Nginx would name its own port 8443 in redirects; a choice the user
    // already made in the block stands.
    if (std::none_of(statements.begin(), statements.end(), [](const NginxSyntax::Statement& statement) {
            return startsWith(statement, "absolute_redirect");
        })) {
        lines.push_back("absolute_redirect off;");
    }

    // The new lines go in front of the listener, each on its own line with the listener's indentation
    // (four spaces when the listener does not begin its line), so the listener keeps the indentation it had.
    const std::size_t listenerPosition = anchor->wordRanges.front().lowerBound;
    const std::string listenerIndentation = indentationAt(block, listenerPosition, "    ");
    std::string tlsLines;
    for (const std::string& line : lines) {
        tlsLines += line;
        tlsLines += '\n';
        tlsLines += listenerIndentation;
    }

    std::vector<Insertion> insertions = {{listenerPosition, std::move(tlsLines)}};
    if (std::none_of(statements.begin(), statements.end(), passesHTTPS)) {
        for (const NginxSyntax::Statement& statement : statements) {
            if (startsWith(statement, "fastcgi_pass")) {
                const std::size_t position = statement.wordRanges.front().lowerBound;
                insertions.push_back({position, "fastcgi_param HTTPS $https if_not_empty;\n" +
                                                    indentationAt(block, position, "        ")});
            }
        }
    }

    // From the end backwards, so that every insertion leaves the positions of the others valid.
    std::sort(insertions.begin(), insertions.end(),
              [](const Insertion& left, const Insertion& right) { return left.position > right.position; });
    std::string result(block);
    for (const Insertion& insertion : insertions) {
        result.insert(insertion.position, insertion.text);
    }
    return result;
}

std::string replacingLoopbackListenPort(std::string_view block, int from, int to) {
    const std::vector<NginxSyntax::Statement> statements = NginxSyntax::statements(block);
    const std::vector<std::string> listener = {"listen", "127.0.0.1:" + std::to_string(from)};

    const NginxSyntax::Statement* match = nullptr;
    for (const NginxSyntax::Statement& statement : statements) {
        if (statement.words == listener) {
            if (match != nullptr) {
                throw FenmarlError(listenerMoved);
            }
            match = &statement;
        }
    }
    if (match == nullptr || match->depth != 1) {
        throw FenmarlError(listenerMoved);
    }

    // Two identical listeners would stop the next move from finding the site's one listener, the move
    // back included: refused before the text changes.
    std::vector<std::vector<std::string>> listeners;
    for (const NginxSyntax::Statement& statement : statements) {
        if (!statement.words.empty() && statement.words.front() == "listen") {
            listeners.push_back(&statement == match
                                    ? std::vector<std::string>{"listen", "127.0.0.1:" + std::to_string(to)}
                                    : statement.words);
        }
    }
    std::sort(listeners.begin(), listeners.end());
    if (std::adjacent_find(listeners.begin(), listeners.end()) != listeners.end()) {
        throw FenmarlError(identicalListeners);
    }

    const NginxSyntax::Range range = match->wordRanges[1];
    const std::string_view source = block.substr(range.lowerBound, range.upperBound - range.lowerBound);
    std::string address = "127.0.0.1:" + std::to_string(to);
    if (source.size() >= 2 && (source.front() == '"' || source.front() == '\'') && source.back() == source.front()) {
        address = source.front() + address + source.front();
    }

    std::string result(block);
    result.replace(range.lowerBound, range.upperBound - range.lowerBound, address);
    return result;
}

std::string ProjectConfiguration::addingTLS(std::string_view block, const LocalTLSMaterial& material) {
    return addingTLSDirectives(block, material);
}

std::string ProjectConfiguration::replacingListenPort(std::string_view block, int from, int to) {
    return replacingLoopbackListenPort(block, from, to);
}

} // namespace fenmarl
