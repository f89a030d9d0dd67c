/*
 * Holds the palette and turns a stored pair of values into a QColor. A view asks AppColors for a
 * shared pair and resolves it against its widget, whose scheme picks the value.
 */
#include "FenmarlWorks/Widgets/AppColors.hpp"

#include <QWidget>

namespace fenmarl {

QColor AdaptiveColor::resolve(ColorScheme scheme) const {
    const std::uint32_t value = scheme == ColorScheme::dark ? dark_ : light_;
    // Each channel is one byte of the value, scaled to 0 to 1. For 0x404751 red is 0x40, or 64 /
    // 255 = 0.251, green is 71 / 255 = 0.278 and blue is 81 / 255 = 0.318.
    return QColor::fromRgbF(static_cast<float>((value >> 16) & 0xFF) / 255.0F,
                            static_cast<float>((value >> 8) & 0xFF) / 255.0F, static_cast<float>(value & 0xFF) / 255.0F,
                            1.0F);
}

// The scheme is read at the call, so a QColor kept across a scheme change stays as it was; resolve
// again when painting.
QColor AdaptiveColor::resolve(const QWidget& widget) const {
    return resolve(colorScheme(widget));
}

// Function-local statics: the first read builds each colour once, even when several threads race.
const AdaptiveColor& AppColors::primaryAction() {
    static const AdaptiveColor color = adaptive(0x404751, 0x4E5865);
    return color;
}

const AdaptiveColor& AppColors::link() {
    static const AdaptiveColor color = adaptive(0x31526B, 0xB2C7D8);
    return color;
}

const AdaptiveColor& AppColors::canvas() {
    static const AdaptiveColor color = adaptive(0xEEF3F5, 0x101920);
    return color;
}

const AdaptiveColor& AppColors::surface() {
    static const AdaptiveColor color = adaptive(0xFBFDFD, 0x1B272F);
    return color;
}

const AdaptiveColor& AppColors::inspector() {
    static const AdaptiveColor color = adaptive(0xF6F9FA, 0x172229);
    return color;
}

const AdaptiveColor& AppColors::rule() {
    static const AdaptiveColor color = adaptive(0xD6E0E4, 0x314149);
    return color;
}

const AdaptiveColor& AppColors::positive() {
    static const AdaptiveColor color = adaptive(0x166549, 0x83DEB5);
    return color;
}

const AdaptiveColor& AppColors::warning() {
    static const AdaptiveColor color = adaptive(0x8D510D, 0xF5BE74);
    return color;
}

const AdaptiveColor& AppColors::danger() {
    static const AdaptiveColor color = adaptive(0xAD333A, 0xFFAEAE);
    return color;
}

} // namespace fenmarl
