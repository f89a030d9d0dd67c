#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "Platform/Authorization.hpp"

class QMessageBox;
class QWidget;

namespace fenmarl {

class BackgroundTasks;

// The confirmation the hosts-file helper's grant waits for, asked on the GUI thread from the task
// that needs it. The question is a window-modal box of ours over `parent`; tests replace it through
// `Ask`, which receives the prompt and a callback for the answer. A box still open when the prompt
// goes is closed unanswered, which the waiting task takes as a refusal.
class AdministratorPrompt final : public AdministratorConfirmation {
public:
    using Answer = std::function<void(bool)>;
    using Ask = std::function<void(QWidget* parent, const std::string& prompt, Answer answer)>;

    AdministratorPrompt(BackgroundTasks& tasks, QWidget* parent, Ask ask = {});
    ~AdministratorPrompt() override;

    // Called by a background task; blocks it until the user answered.
    std::optional<AdministratorCredentials> confirm(const std::string& prompt) override;

private:
    void askWithBox(const std::string& prompt, Answer answer);

    BackgroundTasks& tasks_;
    QWidget* parent_;
    Ask ask_;
    QPointer<QMessageBox> box_;
};

} // namespace fenmarl
