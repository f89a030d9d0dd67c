#pragma once

#include <optional>

#include <QPalette>

#include "FenmarlCore/Models/Sites.hpp"

class QWidget;

namespace fenmarl {

enum class ColorScheme { light, dark };

// The colour scheme a widget is drawn in, read from its effective palette: dark when its window
// colour is darker than its window text. Widgets inherit palettes, so a window given the dark
// palette draws every child dark, and any other palette (even an odd one) draws light.
ColorScheme colorScheme(const QWidget& widget);
ColorScheme colorScheme(const QPalette& palette);

// The application's palette for a scheme: the window in the canvas colour, fields and buttons on
// the surface, selection and links in the link colour, so plain Qt controls match the views.
QPalette schemePalette(ColorScheme scheme);

// The scheme the windows take: the user's preference when it is light or dark; with system (or
// none) the scheme the desktop asks for, else the one of the platform's own palette.
ColorScheme resolveColorScheme(std::optional<AppearancePreference> preference, std::optional<ColorScheme> desktop,
                               const QPalette& platformPalette);

} // namespace fenmarl
