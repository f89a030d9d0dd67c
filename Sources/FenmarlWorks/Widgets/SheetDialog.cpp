#include "FenmarlWorks/Widgets/SheetDialog.hpp"

#include <QCloseEvent>

#include "FenmarlWorks/Widgets/SheetPlacement.hpp"

namespace fenmarl {

SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
}

void SheetDialog::fitSheet(QSize size) {
    wanted_ = size;
    if (host_ != nullptr) {
        size = size.boundedTo(host_->size());
    }
    setFixedSize(size);
}

void SheetDialog::closeEvent(QCloseEvent* event) {
    // Only the user's close request is refused; close() from the presenter still goes through.
    if (dismissalBlocked_ && event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool SheetDialog::event(QEvent* event) {
    // The sheet's own handlers run first: they size the sheet for what it shows.
    const bool handled = QDialog::event(event);
    switch (event->type()) {
    case QEvent::Show:
        if (host_ == nullptr) {
            host_ = sheetHost(*this);
            if (host_ != nullptr) {
                host_->installEventFilter(this);
            }
        }
        coverSheetBelow();
        place();
        break;
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        place();
        break;
    case QEvent::Hide:
        // A window minimised hides its sheets too; only the sheet's own closing uncovers the one below.
        if (!event->spontaneous()) {
            uncoverSheetBelow();
        }
        break;
    default:
        break;
    }
    return handled;
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        place();
    }
    return QDialog::eventFilter(watched, event);
}

void SheetDialog::place() {
    if (placing_ || host_ == nullptr || !isVisible()) {
        return;
    }
    placing_ = true;
    const QRect window = host_->geometry();
    if (wanted_.isValid()) {
        setFixedSize(wanted_.boundedTo(window.size()));
    } else {
        setMaximumSize(window.size());
    }
    const QRect frame = sheetFrame(size(), window);
    if (frame.size() != size()) {
        resize(frame.size());
    }
    if (pos() != frame.topLeft()) {
        move(frame.topLeft());
    }
    placing_ = false;
}

void SheetDialog::coverSheetBelow() {
    QWidget* parent = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    auto* below = qobject_cast<QDialog*>(parent);
    if (below == nullptr || !below->isVisible() || below == this) {
        return;
    }
    below_ = below;
    // A sheet below that closes meanwhile is not shown again.
    connect(below, &QDialog::finished, this, [this] { below_ = nullptr; });
    below->hide();
}

void SheetDialog::uncoverSheetBelow() {
    if (below_ != nullptr) {
        QPointer<QDialog> below = below_;
        below_ = nullptr;
        below->show();
    }
}

} // namespace fenmarl
