#pragma once

#include <functional>

#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

namespace fenmarl {

// The question before a forwarding helper is disabled for every site: a window-modal box of ours over
// `parent` with its title shown, one destructive action and the platform's Cancel. Tests replace the
// box through `Ask`, which receives the title, the action's text and a callback for the answer.
class DisableConfirmation {
public:
    using Answer = std::function<void(bool confirmed)>;
    using Ask = std::function<void(QWidget* parent, const QString& title, const QString& action, Answer answer)>;

    explicit DisableConfirmation(Ask ask = {});
    ~DisableConfirmation();
    DisableConfirmation(const DisableConfirmation&) = delete;
    DisableConfirmation& operator=(const DisableConfirmation&) = delete;

    void ask(QWidget* parent, const QString& title, const QString& action, Answer answer);
    bool isOpen() const;

private:
    Ask ask_;
    QPointer<QMessageBox> box_;
};

} // namespace fenmarl
