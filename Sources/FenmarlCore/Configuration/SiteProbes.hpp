#pragma once

#include <optional>
#include <string>

namespace fenmarl {

// The answer of the content probe of a site's front page.
struct SiteProbe {
    int status = 0;                         // HTTP status, 100 to 599
    std::string body;                       // everything curl printed before the probe marker
    std::optional<std::string> contentType; // empty text when the response had none; absent when curl printed no line for it

    bool operator==(const SiteProbe&) const = default;
};

} // namespace fenmarl
