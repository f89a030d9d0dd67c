#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// What a server's log says last, as one line for a failure message: the last line that reports a
// fatal condition (PostgreSQL's FATAL or PANIC, an ERROR, nginx's [emerg], [alert], [crit] or [error],
// MariaDB's [ERROR]), else the last line that holds anything. A last failure that only says the server
// gave up ("still could not bind()") yields to the failure before it, which says why. The line loses
// its time stamp and process number before the severity, runs of white space become one space, and a
// line longer than 300 characters is cut at a word with an ellipsis. Only the log's last 64 KiB are
// read. Empty when the log cannot be read or holds nothing.
std::optional<std::string> lastServerLogLine(const std::string& path);

// The same reading of a log's text (the tail of a log, or the whole of a short one).
std::optional<std::string> lastServerLogLineOf(std::string_view text);

} // namespace fenmarl
