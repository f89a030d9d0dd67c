#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "FenmarlWorks/Widgets/SheetDialog.hpp"
#include "Platform/Authorization.hpp"

class QLineEdit;
class QPushButton;
class QWidget;

namespace fenmarl {

class BackgroundTasks;

// The dialog that asks for an administrator's name and password under the prompt sentence: the
// account field starts with the user's own account name, the password field shows no characters.
// Window-modal over its parent; Cancel and Escape reject it, Allow (the default) accepts it.
class AdministratorPromptDialog final : public SheetDialog {
    Q_OBJECT
public:
    AdministratorPromptDialog(const QString& prompt, const QString& account, QWidget* parent = nullptr);
    ~AdministratorPromptDialog() override;

    // What was typed, handed over once: the password field is emptied and the copies made on the
    // way are wiped. The caller wipes the password it receives once it is done with it.
    AdministratorCredentials takeCredentials();

private:
    void clearPassword();

    QLineEdit* account_;
    QLineEdit* password_;
    QPushButton* allow_;
};

// The confirmation the hosts-file helper's grant waits for, asked on the GUI thread from the task
// that needs it. By default the question is an `AdministratorPromptDialog` over `parent`; tests
// replace it through `Ask`, which receives the prompt and a callback for the answer (the credentials,
// or none for Cancel). A dialog still open when the prompt goes is closed unanswered, which the
// waiting task takes as Cancel.
class AdministratorPrompt final : public AdministratorConfirmation {
public:
    using Answer = std::function<void(std::optional<AdministratorCredentials>)>;
    using Ask = std::function<void(QWidget* parent, const std::string& prompt, Answer answer)>;

    AdministratorPrompt(BackgroundTasks& tasks, QWidget* parent, Ask ask = {});
    ~AdministratorPrompt() override;

    // Called by a background task; blocks it until the user answered.
    std::optional<AdministratorCredentials> confirm(const std::string& prompt) override;

    // The account name the process runs as, from the user database; empty when it has no entry.
    static std::string ownAccountName();

private:
    void askWithDialog(const std::string& prompt, Answer answer);

    BackgroundTasks& tasks_;
    QWidget* parent_;
    Ask ask_;
    QPointer<AdministratorPromptDialog> dialog_;
};

} // namespace fenmarl
