#pragma once

#include <chrono>
#include <optional>

#include <QString>

class QLocale;

namespace fenmarl {

// The detail line of the Overview and Services headings: "Waiting for local discovery" before the
// first check, else "Last checked " and the time as the user's locale writes a short time (its own
// day periods and digits), with no date part, so a check made on an earlier day shows only its time.
QString lastChecked(const std::optional<std::chrono::system_clock::time_point>& checkedAt);

// The locale's short time format with hours and minutes only.
QString shortTimeFormat(const QLocale& locale);

} // namespace fenmarl
