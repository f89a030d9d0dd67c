#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QDialog>

#include "FenmarlCore/Configuration/HostnameStatus.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "FenmarlWorks/HostnameSetupSheet/AdministratorPrompt.hpp"
#include "FenmarlWorks/Widgets/SheetDialog.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace fenmarl {

class BackgroundTasks;
class NoticeRow;
class WorkspaceFacade;
class WorkspaceModel;

// What the hostname sheet takes from outside besides the model's facade, so tests run it without
// waiting, a browser or a person.
struct HostnameSheetSeams {
    // Waits `duration` unless `stop` is requested first; false when interrupted.
    std::function<bool(std::chrono::milliseconds duration, std::stop_token stop)> wait;
    // True when the desktop accepted the address.
    std::function<bool(const std::string& address)> openURL;
    // The administrator confirmation; by default a window-modal box.
    AdministratorPrompt::Ask askAdministrator;

    // The real clock, the desktop's URL handler and the confirmation box.
    static HostnameSheetSeams live();
};

// Makes one site's `.test` hostname resolve to this machine: shows how the resolver answers and,
// while the name is unmapped, the step that fits the hosts-file helper's state, down to manual steps
// with copy buttons when the helper cannot be used. Checks and steps run on threads of their own
// against the core facade; they start no model operation and touch neither the activity log nor the
// status line. While one runs every control is disabled and the sheet cannot be dismissed.
class HostnameSetupSheet : public SheetDialog {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds verifyPause{350};
    static constexpr int verifyChecks = 4;

    // `browserURL` is the address to show and open; none means the site's own address.
    HostnameSetupSheet(WorkspaceModel& model, Project project, std::optional<std::string> browserURL = {},
                       HostnameSheetSeams seams = HostnameSheetSeams::live(), QWidget* parent = nullptr);
    ~HostnameSetupSheet() override;

    bool working() const { return working_; }
    const std::optional<LocalHostnameStatus>& status() const { return status_; }
    const BundledDaemonState& helper() const { return helper_; }
    const std::optional<std::string>& error() const { return error_; }

    // The sheet's own actions, as its buttons run them.
    void checkHostname();
    void addHostname();
    void enableHelper();
    // Opens the page where the helper waits for approval, through the model.
    void openLoginItems();
    void openSite();

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct AddOutcome {
        std::optional<LocalHostnameStatus> status;
        std::optional<std::string> error;
    };
    struct Registration {
        BundledDaemonState state;
        std::optional<std::string> error;
    };

    void build();
    QWidget* buildSteps();
    QWidget* commandRow(const QString& command, const QString& button, const QString& objectName);
    void readHelper();
    void check();
    AddOutcome addAndVerify(std::stop_token stop) const;
    void finish(std::optional<std::string> error);
    void sync();
    void syncSteps();
    void fitHeight();

    WorkspaceModel& model_;
    std::shared_ptr<WorkspaceFacade> facade_;
    const Project project_;
    const std::optional<std::string> browserURL_;
    const HostnameSheetSeams seams_;

    BundledDaemonState helper_;
    std::optional<LocalHostnameStatus> status_;
    std::optional<std::string> error_;
    bool working_ = false;
    bool shownOnce_ = false;

    QLabel* address_ = nullptr;
    NoticeRow* resolver_ = nullptr;
    QWidget* steps_ = nullptr;
    QProgressBar* stepProgress_ = nullptr;
    QLabel* stepSentence_ = nullptr;
    QPushButton* stepButton_ = nullptr;
    QWidget* manual_ = nullptr;
    QLabel* manualMessage_ = nullptr;
    NoticeRow* errorRow_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QPushButton* openSite_ = nullptr;

    // Declared last so they go first: the prompt closes its box (releasing a waiting task) before the
    // tasks are stopped and joined.
    std::unique_ptr<BackgroundTasks> tasks_;
    std::unique_ptr<AdministratorPrompt> prompt_;
};

} // namespace fenmarl
