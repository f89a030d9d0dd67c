#include "FenmarlWorks/Widgets/SheetPlacement.hpp"

#include <QDialog>
#include <QWidget>

namespace fenmarl {

QRect sheetFrame(QSize sheet, const QRect& window) {
    const QSize size = sheet.boundedTo(window.size());
    const QPoint origin(window.left() + (window.width() - size.width()) / 2,
                        window.top() + (window.height() - size.height()) / 2);
    return {origin, size};
}

QWidget* sheetHost(const QWidget& sheet) {
    QWidget* host = sheet.parentWidget() != nullptr ? sheet.parentWidget()->window() : nullptr;
    while (host != nullptr && qobject_cast<QDialog*>(host) != nullptr && host->parentWidget() != nullptr) {
        host = host->parentWidget()->window();
    }
    return host;
}

} // namespace fenmarl
