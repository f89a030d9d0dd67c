#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// A compiled regular expression in ICU's dialect ((?m), (?i), \z, \p{L}...), over UTF-8 text.
// Positions inside ICU are UTF-16; everything that leaves this type is UTF-8.
// A compiled Regex is immutable and may be shared between threads: each search makes its own matcher.
class Regex {
public:
    // One match: entry 0 is the whole match, then one entry per capture group.
    // A group that did not take part is absent.
    struct Match {
        std::vector<std::optional<std::string>> groups;
        bool operator==(const Match&) const = default;
    };

    // Absent when the pattern does not compile.
    static std::optional<Regex> compile(std::string_view pattern);

    // The first match anywhere in the text.
    std::optional<Match> firstMatch(std::string_view text) const;
    // Every non-overlapping match, left to right.
    std::vector<Match> allMatches(std::string_view text) const;
    // True when the expression matches somewhere in the text (anchors in the pattern decide the rest).
    bool matches(std::string_view text) const;
    // Replaces every non-overlapping match; the template uses $1 for group 1 (empty when it did not take part).
    std::string replaceAll(std::string_view text, std::string_view replacement) const;

    Regex(const Regex&);
    Regex& operator=(const Regex&);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled);
    std::shared_ptr<const Compiled> compiled_;
};

// Convenience for fixed patterns that are known to compile: a pattern that does not compile matches nothing.
bool regexMatches(std::string_view pattern, std::string_view text);

} // namespace fenmarl
