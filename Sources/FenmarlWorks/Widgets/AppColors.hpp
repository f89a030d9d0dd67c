#pragma once

#include <cstdint>

#include <QColor>

#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

class QWidget;

namespace fenmarl {

// One palette colour: a light and a dark 0xRRGGBB value. The value a view draws with follows the
// colour scheme of the widget it is drawn in, so a palette change recolours every view at once and
// no view chooses between the two values itself.
class AdaptiveColor {
public:
    // The light value for a light scheme, the dark one for a dark scheme; sRGB, alpha 1.
    QColor resolve(ColorScheme scheme) const;
    // The value under the colour scheme `widget` is drawn in (see colorScheme(const QWidget&)).
    QColor resolve(const QWidget& widget) const;

    std::uint32_t light() const { return light_; }
    std::uint32_t dark() const { return dark_; }

private:
    friend struct AppColors;
    constexpr AdaptiveColor(std::uint32_t light, std::uint32_t dark) : light_(light), dark_(dark) {}

    std::uint32_t light_;
    std::uint32_t dark_;
};

// The application's own nine colours. Each is made once on first use and shared by every view.
struct AppColors {
    static const AdaptiveColor& primaryAction();
    static const AdaptiveColor& link();
    static const AdaptiveColor& canvas();
    static const AdaptiveColor& surface();
    static const AdaptiveColor& inspector();
    static const AdaptiveColor& rule();
    static const AdaptiveColor& positive();
    static const AdaptiveColor& warning();
    static const AdaptiveColor& danger();

private:
    // The only way the nine colours are made.
    static constexpr AdaptiveColor adaptive(std::uint32_t light, std::uint32_t dark) { return {light, dark}; }
};

} // namespace fenmarl
