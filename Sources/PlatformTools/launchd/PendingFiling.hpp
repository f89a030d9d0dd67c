#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace fenmarl::launchd {

// One filing of a system-domain registration awaiting approval. Filings of one label by different
// accounts wait side by side, each stored as its own copy named by the three fields, so that no
// account's filing holds the label against another's and a grant names exactly one of them.
struct PendingFiling {
    std::string label;
    uid_t filer = 0;
    std::string id; // 32 lower-case hex digits, new for every filing

    // "<label>+<filer>+<id>.plist": "+" never occurs in a label.
    std::string fileName() const;
    bool operator==(const PendingFiling&) const = default;
};

// The filing a stored copy's file name names; none for any other name.
std::optional<PendingFiling> filingOfFileName(const std::string& name);

// A fresh filing identifier from the kernel's random source. Throws LoadError when it has none.
std::string newFilingId();

} // namespace fenmarl::launchd
