#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "LoginItemsSeams.hpp"
#include "PendingRegistrations.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fenmarl {

class CredentialsDialog;

// The platform's page of items waiting for approval: lists every system-domain filing the
// supervisor holds for an administrator, with its program, arguments, account, the user who filed
// it and the filing, each with Allow and Decline buttons. Filings of one label by different users
// are rows of their own. Allow asks for an administrator's name and password, obtains the
// administrator right with them for exactly that filing and has the supervisor enable it, from this
// very process (the right is bound to it); Decline does the same to have the supervisor remove that
// filing. The label's other filings stay for the administrator to decide. The list is read when the window shows, when
// it is activated again and on Refresh. Requests run on a worker thread, one at a time. Reading the list never takes
// Allow and Decline away: the click that activates the window, which reads the list, still reaches the button it
// landed on, and an approval asked for while the list is read is sent once it has been. Escape and Close close the
// window, which needs no window manager's title bar for it.
class LoginItemsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit LoginItemsWindow(LoginItemsSeams seams, QWidget* parent = nullptr);
    ~LoginItemsWindow() override;

    const std::vector<PendingRegistration>& registrations() const { return registrations_; }
    bool busy() const { return listing_ || acting_; }
    // The sentence under the list: an outcome or a failure; empty when there is none.
    QString message() const;

    // The window's actions, as its buttons run them.
    void refresh();
    // `filing` names the row (the supervisor's filing identifier).
    void allow(const std::string& filing);
    void decline(const std::string& filing);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Approval {
        GrantOutcome grant;
        std::optional<SupervisorReply> reply;
    };

    // What Allow and Decline differ in: the right their grant names, the request that carries it
    // (sent with the right's label and filing) and what the window then says.
    struct GrantedAction {
        AuthorizationRight right;
        LoginItemsSeams::FilingRequest send;
        std::string done;
        std::string failed;
    };

    void build();
    // Each wipes the password of `credentials` once it has taken a copy for the worker.
    void approve(const PendingRegistration& registration, const std::string& prompt,
                 AdministratorCredentials& credentials);
    void remove(const PendingRegistration& registration, const std::string& prompt,
                AdministratorCredentials& credentials);
    void act(GrantedAction action, const std::string& prompt, AdministratorCredentials& credentials);
    // Asks for an administrator's credentials under `promptOf(filing's registration)` (the dialog's
    // button reads `action`), then runs `act` with them; nothing when the filing is no longer listed.
    using Act = void (LoginItemsWindow::*)(const PendingRegistration&, const std::string&, AdministratorCredentials&);
    void askThen(const std::string& filing, std::string (*promptOf)(const PendingRegistration&), Act act,
                 const QString& action);
    void finish(const GrantedAction& action, const Approval& outcome);
    // Sends the request of `action` under a grant obtained with `typed`, on the worker.
    void send(GrantedAction action, const std::string& prompt, std::shared_ptr<AdministratorConfirmation> typed);
    void askWithDialog(const std::string& prompt, LoginItemsSeams::Answer answer, const QString& action);
    // Runs `work` on the worker thread; the function it returns runs on the GUI thread afterwards.
    void inBackground(std::function<std::function<void()>()> work);
    void showList(const std::vector<PendingRegistration>& registrations);
    QWidget* row(const PendingRegistration& registration);
    void setMessage(const std::string& text);
    void sync();

    const LoginItemsSeams seams_;
    std::vector<PendingRegistration> registrations_;
    // A listing is being read; an approval or decline is on its way. Only the latter holds the rows' buttons.
    bool listing_ = false;
    bool acting_ = false;
    // An approval or decline asked for while the list was read, sent once it has been.
    std::function<void()> waitingAction_;
    bool listed_ = false;
    // Whether the message says the last listing failed, which the next good one ends.
    bool listingFailed_ = false;

    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* close_ = nullptr;
    QPointer<CredentialsDialog> dialog_;

    // Declared last so it goes first: the worker ends before the members it reaches.
    std::optional<std::jthread> worker_;
};

} // namespace fenmarl
