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

// The activity table on the card surface: the "Time" and "Event" header, then one row per entry,
// each under a rule. Rows are kept by the line's id, so a new line adds one row at the top.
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
    QWidget* makeRow(const Activity& entry);

    QVBoxLayout* rowsLayout_;
    std::map<Uuid, QWidget*> rowsByID_;
    std::vector<Uuid> order_;
};

} // namespace fenmarl
