#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"

class QLabel;
class QMenu;
class QPushButton;

namespace fenmarl {

class NoticeRow;

// Where a PostgreSQL start from the database sheet stands; none before the first start.
struct PostgreSQLStartup {
    enum class State { starting, ready, failed };
    State state = State::starting;
    // The model's result sentence when ready, its error sentence when failed.
    QString message;

    bool operator==(const PostgreSQLStartup&) const = default;
};

// "Start PostgreSQL" until a start ended, then "Check PostgreSQL" or "Retry PostgreSQL Start".
QString postgreSQLStartTitle(const std::optional<PostgreSQLStartup>& startup);

// The card that starts a local PostgreSQL server on demand: the state of the last start, and one
// button (one server) or a menu of the servers (several) to start one, hidden while a start runs.
class PostgreSQLPanel : public QWidget {
    Q_OBJECT
public:
    using StartHandler = std::function<void(const Installation&)>;

    PostgreSQLPanel(StartHandler onStart, QWidget* parent = nullptr);

    void sync(const std::optional<PostgreSQLStartup>& startup, const std::vector<Installation>& servers, bool mayStart);

    QMenu* serverMenu() const { return menu_; }

private:
    void rebuildMenu(const std::vector<Installation>& servers);
    void start(std::size_t index);

    StartHandler onStart_;
    std::vector<Installation> servers_;
    QLabel* waiting_;
    QWidget* starting_;
    QWidget* ready_;
    QLabel* readyText_;
    NoticeRow* failed_;
    QPushButton* startButton_;
    QPushButton* menuButton_;
    QMenu* menu_;
};

} // namespace fenmarl
