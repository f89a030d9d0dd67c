#include "FenmarlWorks/Widgets/SheetDialog.hpp"

#include <QCloseEvent>

namespace fenmarl {

SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
}

void SheetDialog::closeEvent(QCloseEvent* event) {
    // Only the user's close request is refused; close() from the presenter still goes through.
    if (dismissalBlocked_ && event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace fenmarl
