// An earlier supervisor kept one stored copy a label, "pending/<label>.plist", before filings of one
// label by several accounts waited side by side. Nothing reads such a copy now: it would only lie
// there, so the supervisor removes each one when it starts and says so in its log.

#include "Supervisor.hpp"

#include "PendingFiling.hpp"

#include <dirent.h>
#include <string>
#include <vector>

namespace fenmarl::launchd {

namespace {

// "<label>.plist" with a label as the earlier supervisor named its copies.
bool earlierCopyName(const std::string& name) {
    constexpr std::string_view suffix = ".plist";
    return name.size() > suffix.size() && name.ends_with(suffix) && !filingOfFileName(name) &&
           validLabel(std::string_view(name).substr(0, name.size() - suffix.size()));
}

} // namespace

void Supervisor::removeEarlierCopies() {
    if (!privileged_) {
        return;
    }
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(pendingFolder().c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && earlierCopyName(entry->d_name)) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(folder);
    }
    for (const std::string& name : names) {
        if (::unlink((pendingFolder() + "/" + name).c_str()) == 0) {
            logLine("removed pending/" + name +
                    ", an earlier supervisor's copy of a registration awaiting approval: "
                    "filings are kept by filer and filing now, and it is none");
        }
    }
}

} // namespace fenmarl::launchd
