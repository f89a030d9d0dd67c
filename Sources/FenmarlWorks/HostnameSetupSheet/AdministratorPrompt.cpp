#include "FenmarlWorks/HostnameSetupSheet/AdministratorPrompt.hpp"

#include <future>
#include <pwd.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPushButton>

#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"

namespace fenmarl {

AdministratorPrompt::AdministratorPrompt(BackgroundTasks& tasks, QWidget* parent, Ask ask)
    : tasks_(tasks), parent_(parent), ask_(std::move(ask)) {}

AdministratorPrompt::~AdministratorPrompt() {
    // Deleting the box drops its answer callback, which releases the task waiting for it.
    delete box_.data();
}

std::optional<AdministratorCredentials> AdministratorPrompt::confirm(const std::string& prompt) {
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = answered->get_future();
    // Only the reply holds the promise, so a reply that is dropped unanswered breaks it.
    const auto asked = tasks_.ask<bool>([this, prompt, answered = std::move(answered)]() mutable {
        const Answer reply = [answered = std::move(answered)](bool confirmed) {
            try {
                answered->set_value(confirmed);
            } catch (const std::future_error&) {
                // Answered twice: the first answer stands.
            }
        };
        ask_ ? ask_(parent_, prompt, reply) : askWithBox(prompt, reply);
        return true;
    });
    try {
        if (!asked || !answer.get()) {
            return std::nullopt;
        }
    } catch (const std::future_error&) {
        return std::nullopt;
    }
    // The box asks for no password yet: the user's own account is offered with an empty one.
    const passwd* account = ::getpwuid(::getuid());
    return AdministratorCredentials{account != nullptr ? account->pw_name : "", ""};
}

void AdministratorPrompt::askWithBox(const std::string& prompt, Answer answer) {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Kestrow"), QString::fromStdString(prompt),
                                QMessageBox::NoButton, parent_);
    box->setObjectName(QStringLiteral("AdministratorPrompt"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    box->setDefaultButton(allow);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, allow, answer] { answer(box->clickedButton() == allow); });
    box_ = box;
    box->open();
}

} // namespace fenmarl
