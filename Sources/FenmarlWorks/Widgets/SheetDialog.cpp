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
        size = size.boundedTo(sheetRoom(*host_).size());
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
        // A window minimised hides its sheets too, and a sheet opened over this one hides it for a
        // while: only the sheet's own closing uncovers the one below.
        if (!event->spontaneous() && !covered_) {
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
    // The sheet's own decoration, if the window system draws one, stays inside the window too.
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins decoration(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                              outer.bottom() - inner.bottom());
    const QRect room = sheetRoom(*host_).marginsRemoved(decoration);
    // The frame follows the size the sheet is given here, which a window system may report later.
    const QRect frame = sheetFrame(wanted_.isValid() ? wanted_ : size(), room);
    if (wanted_.isValid()) {
        setFixedSize(frame.size());
    } else {
        setMaximumSize(room.size());
        if (frame.size() != size()) {
            resize(frame.size());
        }
    }
    const QPoint corner = frame.topLeft() - QPoint(decoration.left(), decoration.top());
    if (pos() != corner) {
        move(corner);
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
    auto* sheet = qobject_cast<SheetDialog*>(below);
    if (sheet != nullptr) {
        sheet->covered_ = true;
    }
    below->hide();
}

void SheetDialog::uncoverSheetBelow() {
    if (below_ != nullptr) {
        QPointer<QDialog> below = below_;
        below_ = nullptr;
        if (auto* sheet = qobject_cast<SheetDialog*>(below.data())) {
            sheet->covered_ = false;
        }
        below->show();
    }
}

} // namespace fenmarl
