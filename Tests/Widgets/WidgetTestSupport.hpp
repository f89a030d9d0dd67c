#pragma once

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QEvent>
#include <QImage>
#include <QWidget>

#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl::testing {

// A window in one scheme whose background is painted, so grabbed pixels blend over a known colour.
inline void paintAsWindow(QWidget& window, ColorScheme scheme) {
    window.setPalette(schemePalette(scheme));
    window.setAutoFillBackground(true);
}

inline void sendEnter(QWidget& widget) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), widget.mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(&widget, &enter);
}

inline void sendLeave(QWidget& widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
}

inline void setEnvironment(QWidget& scope, ColorSchemeContrast contrast, bool reduceMotion) {
    ViewEnvironment environment = viewEnvironment(scope);
    environment.contrast = contrast;
    environment.reduceMotion = reduceMotion;
    setViewEnvironment(scope, environment);
}

// How far `pixel` has moved from `background` towards `ink`, over the three channels: 0 is the
// background, 1 the ink.
inline double coverage(QRgb pixel, QRgb background, QColor ink) {
    const QColor p(pixel), b(background);
    double moved = 0, full = 0;
    for (const auto channel : {&QColor::red, &QColor::green, &QColor::blue}) {
        moved += (p.*channel)() - (b.*channel)();
        full += (ink.*channel)() - (b.*channel)();
    }
    return full == 0 ? 0 : moved / full;
}

inline QRgb rgb(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace fenmarl::testing
