/*
 * Searches and rewrites UTF-8 text with ICU regular expressions. Compiling gives a pattern that
 * copies of a Regex share; each search turns its text into UTF-16, makes a matcher of its own from
 * that pattern and turns what it finds back into UTF-8. ICU failures are not thrown: they end as
 * an absent or shorter result, or as the text unchanged.
 */
#include "FenmarlCore/Unicode/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace fenmarl {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Reads the match the matcher stands on, so a find must have succeeded just before. groupCount
// leaves out group 0, hence the <=: a pattern with two groups gives three entries.
Regex::Match matchOf(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    Regex::Match match;
    const int32_t count = matcher.groupCount();
    for (int32_t group = 0; group <= count; ++group) {
        status = U_ZERO_ERROR;
        const int32_t start = matcher.start(group, status);
        // A group that took no part starts at -1. It still gets an entry, so that indexes stay
        // equal to group numbers: (a)|(b) on "b" gives "b", absent, "b".
        if (U_FAILURE(status) || start < 0) {
            match.groups.emplace_back(std::nullopt);
            continue;
        }
        status = U_ZERO_ERROR;
        match.groups.emplace_back(toUTF8(matcher.group(group, status)));
    }
    return match;
}

} // namespace

Regex::Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<Regex> Regex::compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(toUnicode(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        return std::nullopt;
    }
    auto holder = std::make_shared<Compiled>();
    holder->pattern = std::move(compiled);
    return Regex(std::move(holder));
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
    // The matcher refers to this string without copying it, so it must be a named variable that
    // outlives the matcher.
    const icu::UnicodeString input = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return std::nullopt;
    }
    if (!matcher->find(status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    return matchOf(*matcher);
}

std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
    const icu::UnicodeString input = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::vector<Match> matches;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return matches;
    }
    // After an empty match ICU's find moves on by itself, so a pattern such as a* still reaches
    // the end.
    while (matcher->find(status) && U_SUCCESS(status)) {
        matches.push_back(matchOf(*matcher));
    }
    return matches;
}

bool Regex::matches(std::string_view text) const { return firstMatch(text).has_value(); }

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    const icu::UnicodeString input = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return std::string(text);
    }
    // A template that names a group the pattern lacks, such as $2 with one group, fails here once
    // something matches.
    const icu::UnicodeString result = matcher->replaceAll(toUnicode(replacement), status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    return toUTF8(result);
}

bool regexMatches(std::string_view pattern, std::string_view text) {
    const auto regex = Regex::compile(pattern);
    return regex && regex->matches(text);
}

} // namespace fenmarl
