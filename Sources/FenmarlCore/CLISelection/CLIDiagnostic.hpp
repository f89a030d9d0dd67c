#pragma once

#include <map>
#include <string>
#include <utility>

namespace fenmarl {

// What a fresh interactive login shell of the account found for the selected tools. Held by the
// application for display; never stored.
class CLIDiagnostic {
public:
    CLIDiagnostic(std::string report, bool verified, std::map<std::string, std::string> resolvedCommands = {})
        : report_(std::move(report)), verified_(verified), resolvedCommands_(std::move(resolvedCommands)) {}

    // One line per finding, joined by line feeds, without a final line feed.
    const std::string& report() const { return report_; }
    // True only when at least one installation was selected and every selected tool resolved, both
    // through the shell's own lookup and through PATH, to the installation's own executable.
    bool verified() const { return verified_; }
    // Tool name to what `command -v` gave: a path (masked), "Command not found" or "Shell alias or
    // function". Only tools whose output could be read have an entry.
    const std::map<std::string, std::string>& resolvedCommands() const { return resolvedCommands_; }

    bool operator==(const CLIDiagnostic&) const = default;

private:
    std::string report_;
    bool verified_ = false;
    std::map<std::string, std::string> resolvedCommands_;
};

} // namespace fenmarl
