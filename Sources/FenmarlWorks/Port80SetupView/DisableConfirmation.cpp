#include "FenmarlWorks/Port80SetupView/DisableConfirmation.hpp"

#include <QMessageBox>
#include <QPushButton>

#include "FenmarlWorks/Widgets/ButtonRole.hpp"

namespace fenmarl {

DisableConfirmation::DisableConfirmation(Ask ask) : ask_(std::move(ask)) {}

DisableConfirmation::~DisableConfirmation() {
    if (box_ != nullptr) {
        // An answer arriving after this point has no one left to tell.
        QObject::disconnect(box_, nullptr, nullptr, nullptr);
        box_->deleteLater();
    }
}

bool DisableConfirmation::isOpen() const {
    return box_ != nullptr;
}

void DisableConfirmation::ask(QWidget* parent, const QString& title, const QString& action, Answer answer) {
    if (ask_) {
        ask_(parent, title, action, std::move(answer));
        return;
    }
    if (box_ != nullptr) {
        return;
    }
    box_ = new QMessageBox(parent);
    box_->setObjectName(QStringLiteral("DisableConfirmation"));
    box_->setWindowModality(Qt::WindowModal);
    box_->setWindowTitle(title);
    box_->setText(title);
    QPushButton* disable = box_->addButton(action, QMessageBox::DestructiveRole);
    setButtonRole(*disable, ButtonRole::destructive);
    box_->addButton(QMessageBox::Cancel);
    box_->setDefaultButton(QMessageBox::Cancel);
    QObject::connect(box_, &QMessageBox::finished, box_, [this, disable, answer = std::move(answer)] {
        const bool confirmed = box_->clickedButton() == disable;
        // Let go of the box at once, so the next question opens a new one.
        box_->deleteLater();
        box_ = nullptr;
        answer(confirmed);
    });
    box_->open();
}

} // namespace fenmarl
