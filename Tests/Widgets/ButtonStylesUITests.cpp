/*
 * Checks the button looks twice over: first the values a style chooses for a given look, then the
 * pixels it really paints. The pixel tests go through drawButton, which grabs a styled button
 * inside a small window together with a background sample, and then ask coverage how far a sampled
 * pixel has moved from a base colour towards an expected ink. A coverage of 0 means untouched
 * background and 1 the full ink, so opacities can be compared as plain numbers. Sample points are
 * window coordinates that rely on the button standing at (8, 8).
 */
#include <QPushButton>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/ButtonRole.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl {
namespace {

using namespace fenmarl::testing;

// Keeps "no colour set" apart from every real colour value: an empty optional stays empty instead
// of turning into 0, which could also be a colour. The case table can then compare tints with
// std::nullopt directly.
std::optional<std::uint32_t> lightValue(const std::optional<AdaptiveColor>& color) {
    return color ? std::optional(color->light()) : std::nullopt;
}

TEST(ButtonStylesUITests, LooksOnBothSidesOfTheVersionTest) {
    const std::uint32_t primary = AppColors::primaryAction().light();
    const std::uint32_t link = AppColors::link().light();
    struct Case {
        ButtonLook look;
        bool glass;
        ButtonBezel bezel;
        std::optional<std::uint32_t> tint;
        std::optional<std::uint32_t> foreground;
        HoverOutline hover;
    };
    const HoverOutline rounded = HoverOutline::roundedRectangle(7);
    // Each look appears with and without glass. Prominent and glass change both bezel and hover
    // outline between the two, while link must give the same result either way.
    for (const Case& c : {
             Case{ButtonLook::prominent, true, ButtonBezel::glassProminent, primary, std::nullopt, HoverOutline::capsule()},
             Case{ButtonLook::prominent, false, ButtonBezel::borderedProminent, primary, std::nullopt, rounded},
             Case{ButtonLook::glass, true, ButtonBezel::glass, std::nullopt, std::nullopt, HoverOutline::capsule()},
             Case{ButtonLook::glass, false, ButtonBezel::bordered, std::nullopt, std::nullopt, rounded},
             Case{ButtonLook::link, true, ButtonBezel::link, link, link, rounded},
             Case{ButtonLook::link, false, ButtonBezel::link, link, link, rounded},
         }) {
        const ButtonLookSpec spec = buttonLookSpec(c.look, c.glass);
        EXPECT_EQ(spec.bezel, c.bezel);
        // The border shape is derived here instead of being a table column: only a glass button
        // that is not a link gets the capsule. Prominent with glass expects capsule, link with
        // glass expects bezelDefault.
        EXPECT_EQ(spec.borderShape, c.glass && c.look != ButtonLook::link ? BorderShape::capsule : BorderShape::bezelDefault);
        EXPECT_EQ(lightValue(spec.tint), c.tint);
        EXPECT_EQ(lightValue(spec.foreground), c.foreground);
        EXPECT_EQ(spec.hoverOutline, c.hover);
    }
    // This desktop is no macOS 26: the bordered looks, with the highlight attached.
    EXPECT_FALSE(systemHasGlassButtons());
    QPushButton button("Install");
    appProminentStyle(button);
    // The cast gives null if the button carries some other style, so the assertion has to come
    // before spec() is read.
    const auto* style = qobject_cast<const ButtonLookStyle*>(button.style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->spec().bezel, ButtonBezel::borderedProminent);
    // The highlight is looked up as a child object of the button, which is also how a duplicate
    // would show: a size of 2 would mean two highlights drawn over each other.
    const auto feedback = button.findChildren<HoverFeedback*>();
    ASSERT_EQ(feedback.size(), 1);
    EXPECT_EQ(feedback.front()->outline(), HoverOutline::roundedRectangle(7));
    // A second look replaces the first, highlight included.
    appLinkStyle(button);
    EXPECT_EQ(qobject_cast<const ButtonLookStyle*>(button.style())->spec().bezel, ButtonBezel::link);
    // No event loop runs between the two style calls, so a first highlight merely scheduled for
    // deletion would still be counted here. The replacement has to remove it at once.
    EXPECT_EQ(button.findChildren<HoverFeedback*>().size(), 1);
}

struct Drawn {
    QImage image;
    QRgb background;
};

// One button of `text` at (8, 8) in a light window, grabbed with the window.
Drawn drawButton(const QString& text, const std::function<void(QPushButton&)>& style, bool enabled,
                 ColorScheme scheme = ColorScheme::light) {
    QWidget window;
    paintAsWindow(window, scheme);
    auto* button = new QPushButton(text, &window);
    // The style goes on before sizeHint is asked, because the hint depends on the installed style.
    // The window is then 16 larger than the button each way, which leaves a margin of 8 on every
    // side.
    style(*button);
    button->setEnabled(enabled);
    button->move(8, 8);
    button->resize(button->sizeHint());
    window.resize(button->width() + 16, button->height() + 16);
    const QImage image = window.grab().toImage();
    // The point (2, 2) lies in that margin, outside the button, and so gives the bare window
    // background. The image is a copy of its own and outlives the window, which is destroyed on
    // return together with its child button.
    return {image, rgb(image, 2, 2)};
}

// The prominent bezel is filled with the primary action colour, the whole look at half strength
// while disabled.
TEST(ButtonStylesUITests, ProminentBezelInThePrimaryColourAndDimmedWhenDisabled) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QColor tint = AppColors::primaryAction().resolve(scheme);
        const Drawn enabled = drawButton("Install", appProminentStyle, true, scheme);
        const Drawn disabled = drawButton("Install", appProminentStyle, false, scheme);
        // A point on the bezel left of the label.
        EXPECT_NEAR(coverage(rgb(enabled.image, 11, 20), enabled.background, tint), 1.0, 0.02);
        // The disabled button is measured against the same tint and the background of its own
        // grab, so the coverage is directly the opacity of the dimmed look.
        EXPECT_NEAR(coverage(rgb(disabled.image, 11, 20), disabled.background, tint), disabledLookOpacity, 0.02);
    }
    const Drawn link = drawButton("Open", appLinkStyle, true);
    // The point is one pixel inside the button's top left corner, where a rectangular bezel or
    // fill would show.
    EXPECT_EQ(rgb(link.image, 9, 9), link.background) << "a link has no bezel";
}

// The strongest label pixel of a drawn button and its coverage of `ink`.
double strongestLabelCoverage(const Drawn& drawn, QColor ink, QRgb base, QPoint* at = nullptr) {
    double best = 0;
    for (int y = 8; y < drawn.image.height() - 8; ++y) {
        for (int x = 8 + CardActionStyle::horizontalMargin; x < drawn.image.width() - 8 - 9; ++x) {
            const double value = coverage(rgb(drawn.image, x, y), base, ink);
            if (value > best) {
                best = value;
                if (at != nullptr) {
                    *at = {x, y};
                }
            }
        }
    }
    return best;
}

TEST(CardActionStyleUITests, DestructiveInDangerOtherRolesInTheLabelColourDimmedTo044) {
    const QColor danger = AppColors::danger().resolve(ColorScheme::light);
    const QColor label = schemePalette(ColorScheme::light).color(QPalette::WindowText);
    const auto destructive = [](QPushButton& button) {
        CardActionStyle::install(button);
        setButtonRole(button, ButtonRole::destructive);
    };
    const auto cancel = [](QPushButton& button) {
        CardActionStyle::install(button);
        setButtonRole(button, ButtonRole::cancel);
    };
    for (const auto& [style, ink] : {std::pair<std::function<void(QPushButton&)>, QColor>{destructive, danger},
                                     std::pair<std::function<void(QPushButton&)>, QColor>{cancel, label}}) {
        const Drawn enabled = drawButton("HILL", style, true);
        const Drawn disabled = drawButton("HILL", style, false);
        // Over the card's own background, which the enabled state leaves alone.
        const QRgb base = rgb(enabled.image, 10, 20);
        EXPECT_EQ(rgb(disabled.image, 10, 20), base);
        QPoint at;
        EXPECT_GT(strongestLabelCoverage(enabled, ink, base, &at), 0.9);
        const double dimmed = coverage(rgb(disabled.image, at.x(), at.y()), base, ink);
        const double full = coverage(rgb(enabled.image, at.x(), at.y()), base, ink);
        // The ratio is taken at one and the same pixel, because even the strongest glyph pixel may
        // not be full ink. With a full coverage of 0.95 and an opacity of 0.44 the dimmed pixel
        // reads about 0.418; only the division brings back 0.44.
        EXPECT_NEAR(dimmed / full, CardActionStyle::disabledOpacity, 0.03);
    }
}

// The background is the text colour at 0.055, 0.11 with increased contrast, 0.15 while pressed; the
// card is at least 26 high with a small label and its label never wraps.
TEST(CardActionStyleUITests, BackgroundOpacitiesAndSize) {
    EXPECT_DOUBLE_EQ(CardActionStyle::backgroundOpacity(false, ColorSchemeContrast::standard), 0.055);
    EXPECT_DOUBLE_EQ(CardActionStyle::backgroundOpacity(false, ColorSchemeContrast::increased), 0.11);
    EXPECT_DOUBLE_EQ(CardActionStyle::backgroundOpacity(true, ColorSchemeContrast::standard), 0.15);
    // Pressed wins over contrast: the value stays 0.15 and is not raised further.
    EXPECT_DOUBLE_EQ(CardActionStyle::backgroundOpacity(true, ColorSchemeContrast::increased), 0.15);

    const QColor text = schemePalette(ColorScheme::light).color(QPalette::WindowText);
    for (const auto& [contrast, pressed, expected] :
         {std::tuple{ColorSchemeContrast::standard, false, 0.055}, std::tuple{ColorSchemeContrast::increased, false, 0.11},
          std::tuple{ColorSchemeContrast::standard, true, 0.15}}) {
        const Drawn drawn = drawButton(
            "Open",
            [contrast, pressed](QPushButton& button) {
                CardActionStyle::install(button);
                setEnvironment(button, contrast, true);
                // setDown gives the pressed look without a mouse event, so no click is fired and
                // the state lasts until the grab.
                button.setDown(pressed);
            },
            true);
        // The tolerance must stay well under the distance between neighbouring states. The closest
        // two are 0.11 and 0.15, so 0.012 cannot confuse them, yet it leaves room for rounding to
        // 8-bit colour channels, whose step is about 0.004.
        EXPECT_NEAR(coverage(rgb(drawn.image, 11, 20), drawn.background, text), expected, 0.012);
    }

    QPushButton small("x");
    CardActionStyle::install(small);
    EXPECT_EQ(small.sizeHint().height(), CardActionStyle::minimumHeight);
    QPushButton long_("Restart every service of this installation now");
    CardActionStyle::install(long_);
    EXPECT_EQ(long_.sizeHint().height(), CardActionStyle::minimumHeight);
    // The height at the minimum and the large width belong together: the long label makes the card
    // wider instead of breaking into a second line.
    EXPECT_GT(long_.sizeHint().width(), 200);
}

} // namespace
} // namespace fenmarl
