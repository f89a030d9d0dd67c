#include "FenmarlCore/Command/Redaction.hpp"

#include "FenmarlCore/Unicode/Regex.hpp"

#include <array>

namespace fenmarl {

namespace {

struct Replacement {
    std::string_view pattern;
    std::string_view replacement;
    // A literal every match contains, or empty. The URL pattern backtracks quadratically over a long
    // run of letters, so a text without "://" skips it; the result is the same either way.
    std::string_view required;
};

// Applied in this order, each to the output of the one before.
constexpr std::array<Replacement, 4> replacements{{
    // The user information of a URL; the scheme stays.
    {R"((?i)([a-z][a-z0-9+.-]*://)[^/\s@]+@)", "$1[redacted]@", "://"},
    // Whole lines naming credentials; the line breaks stay.
    {R"((?im)^.*(?:authorization:|private key|temporary password|bearer\s+).*$)", "[redacted]", ""},
    // The value after a password-like keyword; the keyword and its separator stay.
    {R"((?i)(\b(?:password|passwd|secret|token|api[_-]?key)\b\s*(?:[:=]\s*|\s+))[^\s,;]+)", "$1[redacted]", ""},
    // "-p<value>" and "--password=<value>" with the one blank before them. Without (?m), ^ is the start
    // of the whole text only, so an option at the very start gains a leading blank.
    {R"((?i)(?:^|\s)(?:-p[^\s-][^\s]*|--password=[^\s]+))", " [redacted]", ""},
}};

} // namespace

std::string Redaction::clean(std::string_view text) {
    // Compiled per call: no shared state, and each compiled pattern stays private to this thread.
    std::string result(text);
    for (const auto& step : replacements) {
        if (!step.required.empty() && result.find(step.required) == std::string::npos) {
            continue;
        }
        if (const auto regex = Regex::compile(step.pattern)) {
            result = regex->replaceAll(result, step.replacement);
        }
    }
    return result;
}

} // namespace fenmarl
