#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The resolved real path (every symbolic link, "." and ".." resolved). When the path does not resolve,
// its lexical normal form: absolute against the current directory, without "." components, with ".."
// applied to the component before it, and without a trailing "/". Never fails.
std::string canonical(std::string_view path);

// The text of capture group 1 of the first match of an ICU pattern anywhere in the text. None when the
// pattern does not compile, nothing matches, the pattern has no group or group 1 did not take part.
std::optional<std::string> firstMatch(std::string_view pattern, std::string_view text);

// For every match, left to right: the whole match, then each capture group in order ("" for a group that
// did not take part). Empty when the pattern does not compile or nothing matches.
std::vector<std::vector<std::string>> captureGroups(std::string_view pattern, std::string_view text);

} // namespace fenmarl
