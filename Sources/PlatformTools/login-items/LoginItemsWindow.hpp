#pragma once

#include <functional>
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

// The platform's page of items waiting for approval: lists every system-domain registration the
// supervisor holds for an administrator, with its program, arguments, account and the user who
// filed it, each with an Allow button. Allow asks for an administrator's name and password, obtains
// the administrator right with them and has the supervisor enable exactly that registration, from
// this very process (the right is bound to it). The list is read when the window shows, when it is
// activated again and on Refresh. Requests run on a worker thread, one at a time.
class LoginItemsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit LoginItemsWindow(LoginItemsSeams seams, QWidget* parent = nullptr);
    ~LoginItemsWindow() override;

    const std::vector<PendingRegistration>& registrations() const { return registrations_; }
    bool busy() const { return busy_; }
    // The sentence under the list: an outcome or a failure; empty when there is none.
    QString message() const;

    // The window's actions, as its buttons run them.
    void refresh();
    void allow(const std::string& label);

protected:
    bool event(QEvent* event) override;

private:
    struct Approval {
        AuthorizationStatus grant = AuthorizationStatus::canceled;
        std::optional<SupervisorReply> reply;
    };

    void build();
    // Wipes the password of `credentials` once it has taken a copy for the worker.
    void approve(const PendingRegistration& registration, const std::string& prompt,
                 AdministratorCredentials& credentials);
    void finishApproval(const std::string& label, const Approval& approval);
    void askWithDialog(const std::string& prompt, LoginItemsSeams::Answer answer);
    // Runs `work` on the worker thread; the function it returns runs on the GUI thread afterwards.
    void inBackground(std::function<std::function<void()>()> work);
    void showList(const std::vector<PendingRegistration>& registrations);
    QWidget* row(const PendingRegistration& registration);
    void setMessage(const std::string& text);
    void sync();

    const LoginItemsSeams seams_;
    std::vector<PendingRegistration> registrations_;
    bool busy_ = false;
    bool listed_ = false;
    // Whether the message says the last listing failed, which the next good one ends.
    bool listingFailed_ = false;

    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPointer<CredentialsDialog> dialog_;

    // Declared last so it goes first: the worker ends before the members it reaches.
    std::optional<std::jthread> worker_;
};

} // namespace fenmarl
