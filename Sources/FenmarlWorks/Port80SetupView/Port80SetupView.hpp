#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "FenmarlCore/Configuration/HostnameStatus.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

namespace fenmarl {

class BackgroundTasks;
class NoticeRow;
class WorkspaceFacade;
class WorkspaceModel;

// What the port 80 page takes from the desktop, so tests run it without a browser.
struct Port80Seams {
    // True when the desktop accepted the address.
    std::function<bool(const std::string& address)> openURL;
    // Handed to the hostname sheet the page presents.
    HostnameSheetSeams hostname;

    static Port80Seams live();
};

// Serves one site on plain port 80 through the port 80 forwarder, which relays loopback port 80 to
// Nginx on 8080: moves the site to 8080, registers the forwarder once the site answers there, then
// checks the route through port 80 and the hostname, handing over to the hostname sheet when only the
// name is missing. It never moves the site's own listener to 80. Checks run on threads of their own
// against the core facade; the one model operation it starts is the move to 8080. It is the whole
// content of the change-port sheet (`sheet`) while shown, and sizes that sheet to itself.
class Port80SetupView : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageWidth = 510;

    Port80SetupView(WorkspaceModel& model, Project original, std::function<void()> goBack, QDialog& sheet,
                    Port80Seams seams = Port80Seams::live());
    ~Port80SetupView() override;

    // The change-port sheet's way of building the page.
    static QWidget* make(WorkspaceModel& model, const Project& original, std::function<void()> goBack,
                         QDialog& sheet);

    // The registration as stored now, or the copy the page was built with once it is no longer stored.
    Project site() const;
    bool busy() const;
    bool checking() const { return checking_; }
    const BundledDaemonState& helper() const { return helper_; }
    bool routing() const { return routing_; }
    const std::optional<LocalHostnameStatus>& mapping() const { return mapping_; }
    const std::optional<std::string>& error() const { return error_; }
    // The hostname sheet while it is presented.
    HostnameSetupSheet* hostnameSheet() const { return hostnameSheet_; }

    // The page's own actions, as its buttons run them.
    void check();
    void enable();
    void moveSite();
    void setUpHostname();
    // Opens the page where the forwarder waits for approval, through the model.
    void openLoginItems();
    void openSite();

protected:
    void showEvent(QShowEvent* event) override;
    // Holds the sheet's Escape and close request while the page is busy.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Registration {
        bool answersOnUpstream = false;
        std::optional<BundledDaemonState> state;
        std::optional<std::string> error;
    };
    struct Checks {
        bool routing = false;
        std::optional<LocalHostnameStatus> mapping;
    };

    void build();
    QWidget* buildControls();
    QWidget* buildBottomRow();
    void inspect(std::optional<BundledDaemonState> registration, std::function<void()> done);
    void runChecks(std::function<void()> done);
    void finish();
    void checkWhenPortChanged();
    std::optional<std::string> port80URL() const;
    void sync();
    void syncControls();
    void fitSheet();

    WorkspaceModel& model_;
    std::shared_ptr<WorkspaceFacade> facade_;
    const Project original_;
    const std::function<void()> goBack_;
    QDialog& sheet_;
    const Port80Seams seams_;

    BundledDaemonState helper_;
    std::optional<LocalHostnameStatus> mapping_;
    bool routing_ = false;
    bool checking_ = false;
    std::optional<std::string> error_;
    // The port the last appearance or port change checked for.
    std::optional<int> checkedPort_;

    QLabel* address_ = nullptr;
    QWidget* controls_ = nullptr;
    QProgressBar* controlsProgress_ = nullptr;
    NoticeRow* helperNotice_ = nullptr;
    NoticeRow* routeNotice_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* actionRow_ = nullptr;
    QPushButton* move_ = nullptr;
    QPushButton* enable_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    QPushButton* approvalCheck_ = nullptr;
    QPushButton* hostname_ = nullptr;
    QWidget* checkRow_ = nullptr;
    QPushButton* readyCheck_ = nullptr;
    NoticeRow* errorRow_ = nullptr;
    QWidget* bottomRow_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* openSite_ = nullptr;
    QPointer<HostnameSetupSheet> hostnameSheet_;

    // Declared last so it goes first: tasks stop and join before the page's state goes.
    std::unique_ptr<BackgroundTasks> tasks_;
};

} // namespace fenmarl
