#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// One line of a hosts file that has an address: the address as written, and each further field with
// one trailing period removed and lower-cased, so it compares with a valid local hostname.
struct HostsFileEntry {
    std::string address;
    std::vector<std::string> names;

    bool operator==(const HostsFileEntry&) const = default;
};

// The entries of a hosts file's text (valid UTF-8), in file order. Lines end at every line break
// (LF, VT, FF, CR, CR LF as one, NEL, LS, PS); a line's content ends at its first "#"; fields are
// separated by white space. The text is read in user-perceived characters, so a "#" or a period
// carrying a combining mark is neither a comment nor a trailing period.
std::vector<HostsFileEntry> hostsFileEntries(std::string_view text);

} // namespace fenmarl
