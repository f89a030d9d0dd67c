#pragma once

#include <memory>

class QObject;
class QWidget;

namespace fenmarl {

class BrandArtwork;

enum class ColorSchemeContrast { standard, increased };

// What views read from their surroundings besides the palette: the desktop's Increase Contrast
// and Reduce Motion settings and the brand artwork of the bundle. The application sets it once on
// itself from the desktop; a test or the gallery sets it on the widget it builds.
struct ViewEnvironment {
    ColorSchemeContrast contrast = ColorSchemeContrast::standard;
    bool reduceMotion = false;
    // The loaded brand artwork; none makes every mark draw its fallback symbol.
    std::shared_ptr<const BrandArtwork> brandArtwork;

    bool operator==(const ViewEnvironment&) const = default;
};

// Gives `scope` (a widget and everything inside it, or the application for every widget without
// an environment of its own nearer) this environment and repaints what it covers.
void setViewEnvironment(QObject& scope, ViewEnvironment environment);

// The environment of the nearest widget up the parent chain that has one, else the application's,
// else the defaults (standard contrast, motion on, no artwork).
ViewEnvironment viewEnvironment(const QWidget& widget);

} // namespace fenmarl
