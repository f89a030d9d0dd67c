#pragma once

#include <optional>

#include <QProxyStyle>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"

class QPushButton;

namespace fenmarl {

enum class ButtonLook { prominent, glass, link };

// The bezel a look draws: the glass pair where the system has glass buttons, the bordered pair
// before, and none for a link.
enum class ButtonBezel { glassProminent, glass, borderedProminent, bordered, link };

// Capsule, or the bezel's own rounded rectangle.
enum class BorderShape { bezelDefault, capsule };

// Everything one look sets on a button.
struct ButtonLookSpec {
    ButtonBezel bezel;
    BorderShape borderShape;
    // None clears the tint: the bezel and label take the ordinary colours.
    std::optional<AdaptiveColor> tint;
    // None keeps the bezel's own label colour.
    std::optional<AdaptiveColor> foreground;
    HoverOutline hoverOutline;
};

// The look on a system with glass buttons (`glassGeneration`) or without.
ButtonLookSpec buttonLookSpec(ButtonLook look, bool glassGeneration);

// The version test, made on the running system each time a look is applied: glass buttons came with
// macOS 26, so every other system takes the bordered looks.
bool systemHasGlassButtons();

// The opacity a whole look is drawn with while its button is disabled.
inline constexpr qreal disabledLookOpacity = 0.5;

// Draws the push buttons it is set on in one look; each button owns its own instance.
class ButtonLookStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit ButtonLookStyle(ButtonLookSpec spec);

    const ButtonLookSpec& spec() const { return spec_; }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override;

private:
    void drawBezel(const QStyleOption& option, QPainter& painter, const QWidget& widget) const;
    void drawLabel(const QStyleOption& option, QPainter& painter, const QWidget& widget) const;

    ButtonLookSpec spec_;
};

// The primary action of a page, sheet or panel.
void appProminentStyle(QPushButton& button);
// Secondary buttons and links.
void appGlassStyle(QPushButton& button);
// Text buttons that look like links.
void appLinkStyle(QPushButton& button);

// Sets `style` as the button's own style, owned by the button, with the hover highlight in
// `outline` over it, replacing any look or card style given before.
void installButtonStyle(QPushButton& button, QStyle* style, HoverOutline outline);

} // namespace fenmarl
