/*
 * Asks for confirmation in a modal warning box and reduces the outcome to whether the destructive
 * button was the one clicked.
 */
#include "FenmarlWorks/HTTPSSetupSheet/RemoveTrustPrompt.hpp"

#include <QMessageBox>
#include <QPushButton>

#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSteps.hpp"

namespace fenmarl {

bool askToRemoveTrust(QWidget* parent) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("RemoveTrustPrompt"));
    box.setWindowModality(Qt::WindowModal);
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromUtf8(removeTrustQuestion));
    QPushButton* remove = box.addButton(QStringLiteral("Remove Trust"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    // Return on a freshly opened box cancels, so removal takes a deliberate choice.
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    // Escape counts as the Cancel button in QMessageBox, so it yields false as well.
    return box.clickedButton() == remove;
}

} // namespace fenmarl
