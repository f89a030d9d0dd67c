/*
 * Turns the activity log into a table of rows. A sync cuts the log to its newest lines, joins
 * neighbouring lines of one output into rows, and matches those rows to the widgets kept by id:
 * gone ones are deleted, missing ones made, and the rest updated and moved into place. The joining
 * and cutting sit in free functions that touch no widget. The ids in order_ follow the order on
 * screen, and each is a key of rowsByID_.
 */
#include "FenmarlWorks/Workspace/Settings/ActivityTable.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Workspace/Settings/SettingsText.hpp"

namespace fenmarl {

namespace {

constexpr int spacing = 12;
constexpr int headerHeight = 29;
constexpr int rowPadding = 8;

// The "Time" and "Event" header on its faint link-coloured band.
class ActivityHeader : public QWidget {
public:
    ActivityHeader() {
        setObjectName(QStringLiteral("ActivityHeader"));
        setFixedHeight(headerHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(spacing, 0, spacing, 0);
        row->setSpacing(spacing);
        const QFont font = textStyleFont(*this, TextStyle::caption, QFont::DemiBold);
        QLabel* time = secondaryText(QStringLiteral("Time"), font);
        time->setFixedWidth(ActivityTable::timeWidth);
        row->addWidget(time);
        row->addWidget(secondaryText(QStringLiteral("Event"), font));
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Tint(AppColors::link()).resolve(*this, 0.05));
    }
};

// The time format of the locale's short time with the seconds added where it has none.
QString timeWithSeconds(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('s'))) {
        // The seconds go right after the last minutes field: "h:mm AP" becomes "h:mm:ss AP". A
        // format without "mm" is returned as it is.
        const int minutes = format.lastIndexOf(QLatin1String("mm"));
        if (minutes >= 0) {
            format.insert(minutes + 2, QStringLiteral(":ss"));
        }
    }
    return format;
}

} // namespace

QString activityTime(std::chrono::system_clock::time_point time) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QLocale locale;
    // fromMSecsSinceEpoch gives local time, so the row shows the user's own clock.
    return locale.toString(QDateTime::fromMSecsSinceEpoch(milliseconds).time(), timeWithSeconds(locale));
}

std::vector<Activity> shownActivity(const std::vector<Activity>& activity, std::size_t limit) {
    // The log runs oldest first. With 150 entries and a limit of 120, first is 30 and the reversed
    // copy stops before the 30 oldest; a log of up to 120 entries is copied whole.
    const std::size_t first = activity.size() > limit ? activity.size() - limit : 0;
    return std::vector<Activity>(activity.rbegin(), activity.rend() - static_cast<std::ptrdiff_t>(first));
}

std::vector<ActivityRow> activityRows(const std::vector<Activity>& shown) {
    std::vector<ActivityRow> rows;
    std::optional<Uuid> output;
    // From the oldest up, so each output's lines join in the order they were recorded.
    for (auto entry = shown.rbegin(); entry != shown.rend(); ++entry) {
        // A line joins the current row only when it has an output and the entry recorded just
        // before it has the same one. Line a without an output, then b and c of one output, give
        // the rows "a" and "b\nc"; another line recorded between b and c would keep them apart.
        if (entry->output && entry->output == output && !rows.empty()) {
            rows.back().text += "\n" + entry->line;
        } else {
            rows.push_back({.id = entry->id, .time = entry->time, .text = entry->line});
        }
        // Set for a line without an output too, so that such a line ends the run before it.
        output = entry->output;
    }
    return {rows.rbegin(), rows.rend()};
}

ActivityTable::ActivityTable(QWidget* parent) : Panel(parent) {
    setObjectName(QStringLiteral("ActivityTable"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ActivityHeader);
    auto* rows = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    column->addWidget(rows);
}

void ActivityTable::sync(const std::vector<Activity>& activity) {
    // The limit counts lines, not rows: an output cut by it starts at the oldest line kept, and
    // its row takes that line's id and time.
    const std::vector<ActivityRow> shown = activityRows(shownActivity(activity, shownLimit));
    std::set<Uuid> present;
    for (const ActivityRow& entry : shown) {
        present.insert(entry.id);
    }
    // Gone rows leave the layout before the loop below, so the positions counted there match the
    // rows still shown.
    for (auto it = rowsByID_.begin(); it != rowsByID_.end();) {
        if (present.count(it->first) == 0) {
            rowsLayout_->removeWidget(it->second);
            delete it->second;
            it = rowsByID_.erase(it);
        } else {
            ++it;
        }
    }
    order_.clear();
    int position = 0;
    for (const ActivityRow& entry : shown) {
        auto found = rowsByID_.find(entry.id);
        QWidget* row =
            found != rowsByID_.end() ? found->second : rowsByID_.emplace(entry.id, makeRow(entry)).first->second;
        // An output's row grows by the lines printed since.
        auto* text = row->findChild<QLabel*>(QStringLiteral("ActivityLine"));
        const QString joined = QString::fromStdString(entry.text);
        if (text->text() != joined) {
            text->setText(joined);
        }
        // A new row is not in the layout yet, so indexOf gives -1 and the same branch inserts it.
        // The places before this position are already settled, so a row out of order is pulled up
        // from further down.
        if (rowsLayout_->indexOf(row) != position) {
            rowsLayout_->removeWidget(row);
            rowsLayout_->insertWidget(position, row);
        }
        row->setVisible(true);
        order_.push_back(entry.id);
        ++position;
    }
}

std::vector<QWidget*> ActivityTable::rows() const {
    std::vector<QWidget*> rows;
    for (const Uuid& id : order_) {
        rows.push_back(rowsByID_.at(id));
    }
    return rows;
}

QWidget* ActivityTable::makeRow(const ActivityRow& entry) {
    // A row is built once; only an output's row takes further lines.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ActivityRow"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(settingsRule());
    auto* line = new QHBoxLayout;
    line->setContentsMargins(spacing, rowPadding, spacing, rowPadding);
    line->setSpacing(spacing);
    const QFont font = monospacedFont(*this, TextStyle::caption);
    QLabel* time = secondaryText(activityTime(entry.time), font, true);
    time->setObjectName(QStringLiteral("ActivityTime"));
    // The same width, margins and spacing as in the header start the event column of both at 12 +
    // 87 + 12 = 111.
    time->setFixedWidth(timeWidth);
    time->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    QLabel* text = selectableText(QString::fromStdString(entry.text), font);
    text->setObjectName(QStringLiteral("ActivityLine"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    text->setSizePolicy(wrappingPolicy());
    line->addWidget(time, 0, Qt::AlignTop);
    line->addWidget(text, 1);
    column->addLayout(line);
    return row;
}

} // namespace fenmarl
