/*
 * Builds the warning box on the heap and hands it to the stored presenter, which decides how it is
 * shown; the default one returns as soon as the box is open.
 */
#include "FenmarlWorks/App/WorkingAlert.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace fenmarl {

WorkingAlert::WorkingAlert(Presenter presenter) : presenter_(std::move(presenter)) {}

void WorkingAlert::present(QWidget* parent) const {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("WorkingAlert"));
    // No pointer to the box is kept here, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Kestrow"));
    box->setText(QStringLiteral("Kestrow is working"));
    box->setInformativeText(QStringLiteral("Wait for the current operation to finish before quitting."));
    box->setDefaultButton(box->addButton(QStringLiteral("Continue Working"), QMessageBox::AcceptRole));
    presenter_(*box);
}

void WorkingAlert::showModal(QMessageBox& box) {
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
}

} // namespace fenmarl
