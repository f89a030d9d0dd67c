/*
 * Judges a site's test answer by its status code and derives the address of its WordPress update
 * page by editing the address as text.
 */
#include "FenmarlWorks/Model/SiteAddress.hpp"

namespace fenmarl {

SiteVerification siteVerification(int status) {
    // Redirects pass too: 302 passes, 404 does not.
    return {.sentence = "Loopback override returned HTTP " + std::to_string(status) + ".",
            .passed = status >= 200 && status <= 399};
}

std::string wordPressUpdatesAddress(const std::string& address) {
    std::string base = address.substr(0, address.find_first_of("?#"));
    // An authority without a path ("https://site.test") still gets the root folder first.
    const std::size_t scheme = base.find("://");
    const std::size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
    if (base.find('/', authorityStart) == std::string::npos) {
        base += '/';
    }
    // base holds at least one slash by now, so back() has a character to read even for an empty
    // address.
    if (base.back() != '/') {
        base += '/';
    }
    return base + "wp-admin/update-core.php";
}

} // namespace fenmarl
