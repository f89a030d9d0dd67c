#pragma once

#include <string>
#include <string_view>

namespace fenmarl {

// Masks secrets in text that leaves a command run for a person to read: program output, error details,
// the activity log. URL user information, whole lines naming authorization headers, private keys,
// temporary passwords or bearer tokens, values after password-like keywords and password options all
// become "[redacted]". Never fails; safe to call from any thread at the same time.
struct Redaction {
    static std::string clean(std::string_view text);
};

} // namespace fenmarl
