#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace fenmarl {

class ServiceStatusList;
class SymbolView;
class WorkspaceModel;

// The "Checked" time of the panel's header: "Checked " and the locale's short time, no date.
QString checkedAt(std::chrono::system_clock::time_point time);

// The content of the menu-bar item's panel: the state of every service the last discovery found,
// refreshed each time the panel is shown (and dropped when it is hidden before the answer came),
// with a Refresh button and "Open Services", which brings up the main window on its Services page.
// It holds no state of its own: everything is read from the model and synced on its signals.
class ServiceStatusMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 315;
    static constexpr int padding = 13;
    static constexpr int spacing = 11;
    static constexpr int issueLines = 3;

    // What the panel asks of its surroundings: open a window by its identifier, and close the panel.
    struct Actions {
        std::function<bool(const QString& identifier)> openWindow;
        std::function<void()> dismiss;
    };

    ServiceStatusMenu(WorkspaceModel& model, Actions actions, QWidget* parent = nullptr);
    ~ServiceStatusMenu() override;

    const ServiceStatusList& list() const { return *list_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeIssue();
    QWidget* makeFooter();
    void syncHeader();
    void syncList();
    void syncIssue();
    void syncRefresh();
    void syncIcons();
    void openServices();
    void endAppearTask();

    WorkspaceModel& model_;
    Actions actions_;
    QProgressBar* progress_ = nullptr;
    QLabel* checked_ = nullptr;
    ServiceStatusList* list_ = nullptr;
    QWidget* issue_ = nullptr;
    QLabel* issueText_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* openServices_ = nullptr;
    // The refresh started when the panel was shown; stopped when it is hidden.
    std::optional<std::stop_source> appearTask_;
};

} // namespace fenmarl
