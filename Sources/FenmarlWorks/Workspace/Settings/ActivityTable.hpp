#pragma once

#include <chrono>
#include <map>
#include <vector>

#include <QString>
#include <QWidget>

#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlWorks/Model/Activity.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"

class QLabel;
class QVBoxLayout;

namespace fenmarl {

// The time of an activity line: the locale's time of day with seconds, no date (3:07:42 PM in US
// English, 15:07:42 in a 24-hour locale).
QString activityTime(std::chrono::system_clock::time_point time);

// The entries the Logs page shows: the newest `limit` lines of the log, newest first.
std::vector<Activity> shownActivity(const std::vector<Activity>& activity, std::size_t limit);

// One row of the table: a line, or the lines of one output recorded one after the other, joined in
// the order they were printed; its time and identity are its first line's.
struct ActivityRow {
    Uuid id;
    std::chrono::system_clock::time_point time;
    std::string text;

    bool operator==(const ActivityRow&) const = default;
};

// The rows of the shown entries (newest first, as `shownActivity` gives them), newest first.
std::vector<ActivityRow> activityRows(const std::vector<Activity>& shown);

// The activity table on the card surface: the "Time" and "Event" header, then one row per entry,
// each under a rule; the lines of one program output make one row, which reads top down as the
// program printed them. Rows are kept by their first line's id, so a new line adds one row at the
// top or grows the output's row there.
class ActivityTable : public Panel {
    Q_OBJECT
public:
    static constexpr std::size_t shownLimit = 120;
    static constexpr int timeWidth = 87;

    explicit ActivityTable(QWidget* parent = nullptr);

    void sync(const std::vector<Activity>& activity);

    // The entry rows, top to bottom.
    std::vector<QWidget*> rows() const;

private:
    QWidget* makeRow(const ActivityRow& entry);

    QVBoxLayout* rowsLayout_;
    std::map<Uuid, QWidget*> rowsByID_;
    std::vector<Uuid> order_;
};

} // namespace fenmarl
