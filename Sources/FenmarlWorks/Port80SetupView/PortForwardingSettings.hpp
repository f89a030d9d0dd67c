#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "FenmarlWorks/Port80SetupView/DisableConfirmation.hpp"

class QPushButton;

namespace fenmarl {

class BackgroundTasks;
class NoticeRow;
class Panel;
class WorkspaceFacade;
class WorkspaceModel;

// What the forwarding panel takes from the desktop, so tests answer in its place.
struct ForwardingSeams {
    DisableConfirmation::Ask confirm;

    static ForwardingSeams live();
};

// The Settings panel of one forwarding helper (loopback `port` relayed to Nginx on `target`): what a
// registered forwarder does, the way to System Settings while the system waits for approval, and
// disabling it for every site after a confirmation. It never registers the helper. It shows only
// while the helper is ready or awaits approval and takes no space otherwise; the state is read
// whenever the page holding it comes on screen and, while the panel shows, when the application
// becomes active again.
class PortForwardingSettings : public QWidget {
    Q_OBJECT
public:
    PortForwardingSettings(WorkspaceModel& model, BundledDaemon helper, int port, int target,
                           ForwardingSeams seams = ForwardingSeams::live(), QWidget* parent = nullptr);
    ~PortForwardingSettings() override;

    // The Settings page's two panels.
    static QWidget* make(WorkspaceModel& model, int port, int target);

    const BundledDaemonState& state() const { return state_; }
    bool working() const { return working_; }
    bool reading() const { return reading_; }
    const std::optional<std::string>& error() const { return error_; }
    // Whether the panel, not the empty placeholder, is what shows.
    bool showsPanel() const;

    // Asks to disable the helper; confirmed, it unregisters it.
    void confirmDisable();
    // Opens the page where the helper waits for approval, through the model.
    void openLoginItems();
    void readState();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void watchParent();
    void disable();
    void sync();

    WorkspaceModel& model_;
    std::shared_ptr<WorkspaceFacade> facade_;
    const BundledDaemon helper_;
    const int port_;
    const int target_;
    const ForwardingSeams seams_;

    BundledDaemonState state_;
    bool working_ = false;
    bool reading_ = false;
    std::optional<std::string> error_;
    QWidget* watched_ = nullptr;

    Panel* panel_ = nullptr;
    NoticeRow* errorRow_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    QPushButton* disable_ = nullptr;

    DisableConfirmation confirmation_;
    // Declared last so it goes first: tasks stop and join before the panel's state goes.
    std::unique_ptr<BackgroundTasks> tasks_;
};

} // namespace fenmarl
