/*
 * Works out where a sheet goes: sheetHost() finds the window, sheetRoom() the area free in it, and
 * sheetFrame() centres the sheet in that area.
 */
#include "FenmarlWorks/Widgets/SheetPlacement.hpp"

#include <algorithm>

#include <QDialog>
#include <QVariant>
#include <QWidget>

namespace fenmarl {

QRect sheetFrame(QSize sheet, const QRect& window) {
    const QSize size = sheet.boundedTo(window.size());
    const QPoint origin(window.left() + (window.width() - size.width()) / 2,
                        window.top() + (window.height() - size.height()) / 2);
    return {origin, size};
}

QRect sheetRoom(const QWidget& window) {
    QRect room = window.geometry();
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        if (!child->property(keptClearOfSheets).toBool() || !child->isVisibleTo(&window)) {
            continue;
        }
        const int top = child->mapTo(&window, QPoint(0, 0)).y();
        // QRect's bottom is inclusive: a window at y 50 with a strip at 370 gets bottom 419, a
        // room 370 high. The minimum lets the highest strip decide.
        room.setBottom(std::min(room.bottom(), window.geometry().top() + top - 1));
    }
    return room;
}

QWidget* sheetHost(const QWidget& sheet) {
    QWidget* host = sheet.parentWidget() != nullptr ? sheet.parentWidget()->window() : nullptr;
    // A dialog without a parent ends the climb and is the host itself.
    while (host != nullptr && qobject_cast<QDialog*>(host) != nullptr && host->parentWidget() != nullptr) {
        host = host->parentWidget()->window();
    }
    return host;
}

} // namespace fenmarl
