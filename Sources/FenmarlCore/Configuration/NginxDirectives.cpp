#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"

namespace fenmarl {

namespace {

// The white space that may stand before a directive at the start of a line: any white space but a line
// terminator. A run that could cross line breaks would be rescanned from every line start in it, which
// costs the square of the number of blank lines; the values found are the same, since a directive after
// blank lines still has a line start right before its own indentation.
constexpr std::string_view logDirectivePattern =
    R"((?m)^[^\S\n\x0B\f\r\x85\u2028\u2029]*(?:error_log|access_log)\s+([^\s;]+))";
constexpr std::string_view listenDirectivePattern = R"((?m)^[^\S\n\x0B\f\r\x85\u2028\u2029]*listen\s+([^\s;]+))";

std::vector<std::string> firstGroups(std::string_view pattern, std::string_view text) {
    std::vector<std::string> values;
    for (auto& groups : captureGroups(pattern, text)) {
        values.push_back(std::move(groups.at(1)));
    }
    return values;
}

} // namespace

std::vector<std::string> nginxLogDirectives(std::string_view text) {
    return firstGroups(logDirectivePattern, text);
}

std::vector<std::string> nginxListenDirectives(std::string_view text) {
    return firstGroups(listenDirectivePattern, text);
}

} // namespace fenmarl
