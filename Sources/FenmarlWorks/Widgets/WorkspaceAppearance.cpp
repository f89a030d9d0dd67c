/*
 * Decides between the light and dark schemes and builds the full palette for one. A scheme comes
 * from the user's preference, then the desktop's, then the brightness of a given palette.
 * schemePalette takes its surfaces, rules and links from AppColors and sets its text colours here.
 */
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

#include <QWidget>

#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {
namespace {

// Replaces the alpha outright, unlike withOpacity, which multiplies it.
QColor withAlpha(QColor color, float alpha) {
    color.setAlphaF(alpha);
    return color;
}

} // namespace

// Compares the window with its text instead of using a fixed threshold: a window darker than its
// text means dark, and a tie means light. The text 0x1B2329 has a lightness of about 0.13, so a
// white window at 1.0 gives light.
ColorScheme colorScheme(const QPalette& palette) {
    const float window = palette.color(QPalette::Active, QPalette::Window).lightnessF();
    const float text = palette.color(QPalette::Active, QPalette::WindowText).lightnessF();
    return window < text ? ColorScheme::dark : ColorScheme::light;
}

ColorScheme colorScheme(const QWidget& widget) {
    return colorScheme(widget.palette());
}

QPalette schemePalette(ColorScheme scheme) {
    const bool dark = scheme == ColorScheme::dark;
    const QColor text = dark ? QColor(0xE6, 0xEC, 0xEF) : QColor(0x1B, 0x23, 0x29);
    const QColor secondary = dark ? QColor(0x9A, 0xA8, 0xB0) : QColor(0x5B, 0x67, 0x6F);
    const QColor canvas = AppColors::canvas().resolve(scheme);
    const QColor surface = AppColors::surface().resolve(scheme);
    const QColor rule = AppColors::rule().resolve(scheme);
    const QColor link = AppColors::link().resolve(scheme);

    // setColor without a group writes the active, inactive and disabled groups alike, so the
    // disabled overrides have to follow these calls or they would be overwritten.
    QPalette palette;
    palette.setColor(QPalette::Window, canvas);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, AppColors::inspector().resolve(scheme));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::black));
    // The bevel shades derive from the rule colour: lighter(130) raises its brightness by 30
    // percent, and darker(140) divides it by 1.4.
    palette.setColor(QPalette::Light, dark ? rule.lighter(130) : QColor(Qt::white));
    palette.setColor(QPalette::Midlight, dark ? rule.lighter(115) : rule.lighter(108));
    palette.setColor(QPalette::Mid, rule);
    palette.setColor(QPalette::Dark, dark ? rule.darker(140) : rule.darker(130));
    palette.setColor(QPalette::Shadow, dark ? QColor(0, 0, 0) : QColor(0x80, 0x8A, 0x90));
    palette.setColor(QPalette::Highlight, link);
    palette.setColor(QPalette::HighlightedText, dark ? QColor(0x10, 0x19, 0x20) : QColor(Qt::white));
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, withAlpha(text, 0.45F));
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, secondary);
    // Secondary text dims with its section as primary text does, so a disabled section reads as one.
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, withAlpha(secondary, 0.45F));
    return palette;
}

// An empty preference equals neither case, so it falls through to the desktop's scheme, as does
// any value other than light or dark. The platform palette decides only when the desktop reports
// none.
ColorScheme resolveColorScheme(std::optional<AppearancePreference> preference, std::optional<ColorScheme> desktop,
                               const QPalette& platformPalette) {
    if (preference == AppearancePreference::light) {
        return ColorScheme::light;
    }
    if (preference == AppearancePreference::dark) {
        return ColorScheme::dark;
    }
    return desktop.value_or(colorScheme(platformPalette));
}

} // namespace fenmarl
