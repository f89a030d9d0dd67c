#pragma once

#include "ControlProtocol.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fenmarl::launchctl {

inline constexpr const char* usageText = "Usage: launchctl <subcommand> ...\n"
                                         "Subcommands:\n"
                                         "\tprint <domain>/<label>\n"
                                         "\tbootstrap <domain> <path>\n"
                                         "\tbootout [--filing <filing>] <domain>/<label> | <domain> <path>\n"
                                         "\tkickstart [-k] <domain>/<label>\n"
                                         "\tkill <signal-name|signal-number> <domain>/<label>\n"
                                         "\tenable [--filing <filing>] <domain>/<label>\n"
                                         "\tdisable <domain>/<label>\n"
                                         "\tprint-disabled <domain>\n"
                                         "\tprint-pending <domain>\n"
                                         "Domains: system, gui/<uid>\n"
                                         "A registration awaiting approval (print-pending system): enable\n"
                                         "system/<label> allows it, bootout system/<label> removes it (root, or the\n"
                                         "user who filed it); one nobody allows expires a day after it was filed.\n"
                                         "Filings of one label by different users wait side by side: --filing names\n"
                                         "the one to allow or remove (the filing print-pending shows).\n";

struct ParsedCommandLine {
    std::optional<launchd::ControlRequest> request; // absent for help or a usage error
    bool help = false;
    std::string problem; // the usage error, one line
};

// Parses the arguments after the program name. A relative property-list path is made absolute
// against `workingDirectory`, since the supervisor does not share this process's working folder.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments, const std::string& workingDirectory);

} // namespace fenmarl::launchctl
