#pragma once

#include <functional>

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace fenmarl {

class AppearancePicker;
class HomebrewBlock;
class SwitchControl;
class TerminalDefaultRow;
class WorkspaceModel;

// The Settings page: the appearance and the inspector column, where the application keeps its
// data, the Homebrew installations with the discovery notices, the Terminal versions of PHP and
// MySQL (each change stored as a review for the review sheet) with the login-shell check, and the
// panels of the two forwarding helpers. It reads the model and syncs on its signals.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // Builds the panel of the forwarding helper for `port` relayed to `target`.
    using ForwardingPanel = std::function<QWidget*(int port, int target)>;

    // Without `forwardingPanel` each helper's place holds its forwarding panel.
    explicit SettingsPage(WorkspaceModel& model, QWidget* parent = nullptr, ForwardingPanel forwardingPanel = {});

    AppearancePicker& appearancePicker() const { return *appearance_; }
    SwitchControl& inspectorSwitch() const { return *inspector_; }
    HomebrewBlock& homebrew() const { return *homebrew_; }
    TerminalDefaultRow& terminalRow(bool mysql) const { return mysql ? *mysqlRow_ : *phpRow_; }
    QPushButton& checkTerminalCommands() const { return *check_; }
    // The "Shell Check Details" disclosure and the report it reveals.
    QToolButton& shellCheckDetails() const { return *details_; }
    QLabel& shellCheckReport() const { return *report_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeApplicationPanel();
    QWidget* makeTerminalPanel();
    void syncApplication();
    void syncTerminal();

    WorkspaceModel& model_;
    AppearancePicker* appearance_ = nullptr;
    SwitchControl* inspector_ = nullptr;
    HomebrewBlock* homebrew_ = nullptr;
    TerminalDefaultRow* phpRow_ = nullptr;
    TerminalDefaultRow* mysqlRow_ = nullptr;
    QPushButton* check_ = nullptr;
    QToolButton* details_ = nullptr;
    QLabel* report_ = nullptr;
};

} // namespace fenmarl
