#pragma once

#include <string>

namespace fenmarl {

// What a site's test request showed: the sentence for the status line and the site's card, and
// whether the answer counts as the site working (any status from 200 to 399).
struct SiteVerification {
    std::string sentence;
    bool passed = false;

    bool operator==(const SiteVerification&) const = default;
};
SiteVerification siteVerification(int status);

// The WordPress update page under a site's address: the path components "wp-admin" (as a folder)
// and "update-core.php" appended to whatever path the address has, its query and fragment dropped.
std::string wordPressUpdatesAddress(const std::string& address);

} // namespace fenmarl
