/*
 * Reads the end of a log with one program run bounded in time and size, then turns the captured
 * output into text for display.
 */
#include "FenmarlWorks/Model/ServiceLog.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Redaction.hpp"

namespace fenmarl {

std::string ServiceLog::excerpt(const Run& run, const std::string& tail, const std::string& path) {
    // Requiring the leading slash also keeps a path such as "-f" from reaching the program as an
    // option.
    if (path.empty() || path.front() != '/') {
        throw FenmarlError("The provider did not report an absolute log path.");
    }
    const CommandResult result = run(tail, {"-n", lines, path}, timeout, limit);
    if (result.code != 0 || result.timedOut) {
        result.require("Read log");
    }
    return text(result);
}

std::string ServiceLog::text(const CommandResult& result) {
    std::string text = Redaction::clean(result.stdout);
    // Tested after masking but before the limit note is added, since the note would make an empty
    // text look filled.
    if (text.empty()) {
        text = "Log file is empty.";
    }
    if (result.truncated) {
        text += "\n[Output limit reached]";
    }
    return text;
}

} // namespace fenmarl
