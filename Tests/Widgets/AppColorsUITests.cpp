/*
 * Checks the application's palette colours and how the light or dark scheme is chosen. One table
 * pairs each colour with its expected light and dark values. The first test paints the colours in
 * real widgets and samples a pixel, the second looks at resolved components without painting, and
 * the third covers the choice of scheme from palettes, the user's preference and the desktop.
 */
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl {
namespace {

// A widget that fills itself with one palette colour, resolved while it paints.
class Swatch : public QWidget {
public:
    // The colour is kept by reference and must outlive the swatch. The 8 by 8 size puts the
    // sampled pixel (4, 4) inside the filled area.
    Swatch(const AdaptiveColor& color, QWidget* parent) : QWidget(parent), color_(color) { resize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_.resolve(*this)); }

private:
    const AdaptiveColor& color_;
};

// Expected values are 0xRRGGBB with no alpha byte, the form `sampled` returns.
struct Role {
    std::string name;
    const AdaptiveColor& color;
    QRgb light;
    QRgb dark;
};

std::vector<Role> roles() {
    return {
        {"primaryAction", AppColors::primaryAction(), 0x404751, 0x4E5865},
        {"link", AppColors::link(), 0x31526B, 0xB2C7D8},
        {"canvas", AppColors::canvas(), 0xEEF3F5, 0x101920},
        {"surface", AppColors::surface(), 0xFBFDFD, 0x1B272F},
        {"inspector", AppColors::inspector(), 0xF6F9FA, 0x172229},
        {"rule", AppColors::rule(), 0xD6E0E4, 0x314149},
        {"positive", AppColors::positive(), 0x166549, 0x83DEB5},
        {"warning", AppColors::warning(), 0x8D510D, 0xF5BE74},
        {"danger", AppColors::danger(), 0xAD333A, 0xFFAEAE},
    };
}

QRgb sampled(QWidget& widget) {
    // grab paints the widget into a pixmap without showing it, so `paintEvent` runs anew for each
    // sample. The mask removes the alpha byte: 0xFF404751 becomes 0x404751.
    return widget.grab().toImage().pixel(4, 4) & 0xFFFFFF;
}

// The window's palette decides: swatches inside a window switched from light to dark repaint in
// the dark values, the colour objects they hold staying the ones they were given.
TEST(AppColorsUITests, EveryColourFollowsTheSchemeOfTheWindowItIsDrawnIn) {
    QWidget window;
    window.setPalette(schemePalette(ColorScheme::light));
    std::vector<Swatch*> swatches;
    for (const Role& role : roles()) {
        // The window owns the swatches as their parent and deletes them. As children they also
        // inherit its palette, which is why setting the window's palette is enough.
        swatches.push_back(new Swatch(role.color, &window));
    }
    for (std::size_t index = 0; index < swatches.size(); ++index) {
        EXPECT_EQ(sampled(*swatches[index]), roles()[index].light) << roles()[index].name;
    }
    // No swatch is rebuilt or told of the change, so a colour resolved once and then stored would
    // fail here.
    window.setPalette(schemePalette(ColorScheme::dark));
    for (std::size_t index = 0; index < swatches.size(); ++index) {
        EXPECT_EQ(sampled(*swatches[index]), roles()[index].dark) << roles()[index].name;
    }
}

TEST(AppColorsUITests, ResolvedValuesAreOpaqueSRGBComponents) {
    const QColor danger = AppColors::danger().resolve(ColorScheme::dark);
    EXPECT_EQ(danger.spec(), QColor::Rgb);
    // The dark danger colour is 0xFFAEAE: 0xFF is 255, giving 1.0, and 0xAE is 174.
    EXPECT_FLOAT_EQ(danger.redF(), 1.0F);
    EXPECT_FLOAT_EQ(danger.greenF(), 174.0F / 255.0F);
    EXPECT_FLOAT_EQ(danger.blueF(), 174.0F / 255.0F);
    const QColor primary = AppColors::primaryAction().resolve(ColorScheme::light);
    // The light primary colour is 0x404751, so its components are 64, 71 and 81 out of 255.
    EXPECT_FLOAT_EQ(primary.redF(), 64.0F / 255.0F);
    EXPECT_FLOAT_EQ(primary.greenF(), 71.0F / 255.0F);
    EXPECT_FLOAT_EQ(primary.blueF(), 81.0F / 255.0F);
    for (const Role& role : roles()) {
        EXPECT_EQ(role.color.resolve(ColorScheme::light).alphaF(), 1.0F) << role.name;
        EXPECT_EQ(role.color.resolve(ColorScheme::dark).alphaF(), 1.0F) << role.name;
    }
}

// Any palette with light text on a darker window reads as dark (a high-contrast dark theme too);
// every other palette, including one whose window and text are alike, reads as light.
TEST(AppColorsUITests, SchemeOfAPaletteAndThePreferenceOverTheDesktop) {
    QPalette highContrastDark;
    highContrastDark.setColor(QPalette::Window, Qt::black);
    highContrastDark.setColor(QPalette::WindowText, Qt::yellow);
    EXPECT_EQ(colorScheme(highContrastDark), ColorScheme::dark);
    // Equal window and text colours are the boundary: text must be strictly lighter than the
    // window to read as dark.
    QPalette flat;
    flat.setColor(QPalette::Window, Qt::gray);
    flat.setColor(QPalette::WindowText, Qt::gray);
    EXPECT_EQ(colorScheme(flat), ColorScheme::light);

    const QPalette darkPlatform = schemePalette(ColorScheme::dark);
    const QPalette lightPlatform = schemePalette(ColorScheme::light);
    // Desktop and platform palette are both dark here, yet the explicit preference wins; the next
    // line is the mirror case.
    EXPECT_EQ(resolveColorScheme(AppearancePreference::light, ColorScheme::dark, darkPlatform), ColorScheme::light);
    EXPECT_EQ(resolveColorScheme(AppearancePreference::dark, ColorScheme::light, lightPlatform), ColorScheme::dark);
    // With the system preference the desktop's scheme outranks the palette, which disagrees with
    // it on purpose.
    EXPECT_EQ(resolveColorScheme(AppearancePreference::system, ColorScheme::dark, lightPlatform), ColorScheme::dark);
    // With neither a preference nor a desktop scheme, the platform palette decides.
    EXPECT_EQ(resolveColorScheme(std::nullopt, std::nullopt, darkPlatform), ColorScheme::dark);
    EXPECT_EQ(resolveColorScheme(std::nullopt, std::nullopt, lightPlatform), ColorScheme::light);
}

} // namespace
} // namespace fenmarl
