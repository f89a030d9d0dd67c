/*
 * Draws and measures push buttons in the application's own looks. A look is first turned into a
 * specification of bezel, colours and hover outline, depending on whether the system has glass
 * buttons. A ButtonLookStyle holding that specification is then installed on the button, together
 * with matching hover feedback. Drawing and size calculation share the same padding and gap
 * values, so a change to one must be carried into the other.
 */
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"

#include <algorithm>

#include <QOperatingSystemVersion>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

constexpr qreal bezelRadius = 6.0;
constexpr qreal roundedHoverRadius = 7.0;
// A button with a menu shows a chevron after its label.
constexpr int menuIndicatorSize = 12;
constexpr int menuIndicatorGap = 4;

bool hasMenu(const QStyleOptionButton& button) {
    return (button.features & QStyleOptionButton::HasMenu) != 0;
}

bool isCapsule(ButtonBezel bezel) {
    return bezel == ButtonBezel::glassProminent || bezel == ButtonBezel::glass;
}

bool isProminent(ButtonBezel bezel) {
    return bezel == ButtonBezel::glassProminent || bezel == ButtonBezel::borderedProminent;
}

int horizontalPadding(ButtonBezel bezel) {
    if (bezel == ButtonBezel::link) {
        return 4;
    }
    return isCapsule(bezel) ? 14 : 10;
}

int minimumHeight(ButtonBezel bezel) {
    if (bezel == ButtonBezel::link) {
        return 0;
    }
    return isCapsule(bezel) ? 28 : 24;
}

// The fill, the border and the focus ring take their shape from here, so they stay parallel.
QPainterPath bezelPath(ButtonBezel bezel, const QRectF& frame) {
    return (isCapsule(bezel) ? HoverOutline::capsule() : HoverOutline::roundedRectangle(bezelRadius)).path(frame);
}

} // namespace

// The generation is a parameter, not read from the system here, so both variants can be obtained
// on any system. The link look is the same in both.
ButtonLookSpec buttonLookSpec(ButtonLook look, bool glassGeneration) {
    const HoverOutline rounded = HoverOutline::roundedRectangle(roundedHoverRadius);
    switch (look) {
    case ButtonLook::prominent:
        return glassGeneration ? ButtonLookSpec{ButtonBezel::glassProminent, BorderShape::capsule,
                                                AppColors::primaryAction(), std::nullopt, HoverOutline::capsule()}
                               : ButtonLookSpec{ButtonBezel::borderedProminent, BorderShape::bezelDefault,
                                                AppColors::primaryAction(), std::nullopt, rounded};
    case ButtonLook::glass:
        return glassGeneration ? ButtonLookSpec{ButtonBezel::glass, BorderShape::capsule, std::nullopt, std::nullopt,
                                                HoverOutline::capsule()}
                               : ButtonLookSpec{ButtonBezel::bordered, BorderShape::bezelDefault, std::nullopt,
                                                std::nullopt, rounded};
    case ButtonLook::link:
        break;
    }
    return {ButtonBezel::link, BorderShape::bezelDefault, AppColors::link(), AppColors::link(), rounded};
}

bool systemHasGlassButtons() {
    const QOperatingSystemVersion current = QOperatingSystemVersion::current();
    // The type is tested as well as the number, since version numbers of different systems do not
    // compare.
    return current.type() == QOperatingSystemVersion::MacOS &&
           current >= QOperatingSystemVersion(QOperatingSystemVersion::MacOS, 26);
}

ButtonLookStyle::ButtonLookStyle(ButtonLookSpec spec) : spec_(std::move(spec)) {}

void ButtonLookStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    // Other controls keep the base drawing. So does a button without a widget, because the colours
    // are resolved from one.
    if (element != CE_PushButton || widget == nullptr || option == nullptr) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so bezel, label and icon fade together; restore() below undoes
    // it.
    if (!(option->state & State_Enabled)) {
        painter->setOpacity(disabledLookOpacity);
    }
    drawBezel(*option, *painter, *widget);
    drawLabel(*option, *painter, *widget);
    // The ring appears when focus came from the keyboard, not after a click.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
        painter->setPen(QPen(AppColors::link().resolve(*widget), 2.0));
        painter->setBrush(Qt::NoBrush);
        // A pen 2 wide reaches 1 to either side of its path, so an inset of 1 keeps the ring
        // inside the button.
        painter->drawPath(bezelPath(spec_.bezel, QRectF(option->rect).adjusted(1, 1, -1, -1)));
    }
    painter->restore();
}

void ButtonLookStyle::drawBezel(const QStyleOption& option, QPainter& painter, const QWidget& widget) const {
    if (spec_.bezel == ButtonBezel::link) {
        return;
    }
    const bool pressed = (option.state & State_Sunken) != 0;
    const QRectF frame(option.rect);
    const QPainterPath shape = bezelPath(spec_.bezel, frame);
    if (isProminent(spec_.bezel)) {
        // A prominent bezel without a tint falls back to the primary text colour.
        const QColor tint = spec_.tint ? spec_.tint->resolve(widget) : primaryStyle(widget);
        // darker(125) divides the brightness by 1.25, leaving 80 percent of it while pressed.
        painter.fillPath(shape, pressed ? tint.darker(125) : tint);
        painter.setPen(QPen(withOpacity(Qt::white, isCapsule(spec_.bezel) ? 0.22 : 0.1), 1.0));
    } else {
        const QColor ink = primaryStyle(widget);
        painter.fillPath(shape, withOpacity(ink, pressed ? 0.15 : 0.07));
        painter.setPen(QPen(withOpacity(ink, 0.17), 1.0));
    }
    painter.setBrush(Qt::NoBrush);
    // Insetting by half a pixel centres the 1 wide border on the outermost pixels, where it would
    // otherwise be half outside the rectangle.
    painter.drawPath(bezelPath(spec_.bezel, frame.adjusted(0.5, 0.5, -0.5, -0.5)));
}

void ButtonLookStyle::drawLabel(const QStyleOption& option, QPainter& painter, const QWidget& widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(&option);
    if (button == nullptr) {
        return;
    }
    // The active group is used even when the button is disabled, because the painter's opacity
    // already fades it. The specification's colour comes first, then white on a prominent bezel,
    // then this one.
    QColor ink = widget.palette().color(QPalette::Active, QPalette::ButtonText);
    if (spec_.foreground) {
        ink = spec_.foreground->resolve(widget);
    } else if (isProminent(spec_.bezel)) {
        ink = Qt::white;
    }
    QRect content = option.rect.adjusted(horizontalPadding(spec_.bezel), 0, -horizontalPadding(spec_.bezel), 0);
    if (hasMenu(*button)) {
        // QRect::right() is the last column inside, hence the + 1. In a bordered button 100 wide
        // the content spans 10 to 89, the chevron starts at 89 + 1 - 12 = 78, and the label is
        // left with 10 to 73.
        const QRectF chevron(content.right() + 1 - menuIndicatorSize, content.center().y() + 1 - menuIndicatorSize / 2.0,
                             menuIndicatorSize, menuIndicatorSize);
        paintSymbol(painter, chevron, "chevron.down", menuIndicatorSize, ink);
        content.setRight(content.right() - menuIndicatorSize - menuIndicatorGap);
    }
    const QString text = fittedText(widget.font(), button->text, content.width());
    int textWidth = option.fontMetrics.horizontalAdvance(text);
    int left = content.left();
    if (!button->icon.isNull()) {
        const int gap = text.isEmpty() ? 0 : 4;
        const int total = button->iconSize.width() + gap + textWidth;
        // Icon and text are centred as one group. With 80 of content from 10, an icon of 16, a gap
        // of 4 and text of 40, the group is 60 wide and starts at 20, so the text starts at 40. A
        // group too wide for the content starts at its left edge.
        left = content.left() + std::max(0, (content.width() - total) / 2);
        const QRect iconRect(left, content.center().y() - button->iconSize.height() / 2, button->iconSize.width(),
                             button->iconSize.height());
        button->icon.paint(&painter, iconRect);
        left += button->iconSize.width() + gap;
        textWidth = content.right() - left + 1;
    } else {
        textWidth = content.width();
    }
    painter.setPen(ink);
    painter.drawText(QRect(left, content.top(), textWidth, content.height()),
                     Qt::AlignVCenter | (button->icon.isNull() ? Qt::AlignHCenter : Qt::AlignLeft), text);
}

// Adds up the parts drawLabel places and ignores the size Qt suggests for push buttons. In a
// bordered button, text of 50, an icon of 16 and a menu give 50 + 20 + 16 = 86, plus 2 * 10 of
// padding, so 106.
QSize ButtonLookStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                        const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || button == nullptr) {
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    }
    int width = widget != nullptr ? naturalWidth(widget->font(), button->text)
                                  : option->fontMetrics.horizontalAdvance(button->text);
    int height = option->fontMetrics.height();
    if (!button->icon.isNull()) {
        width += button->iconSize.width() + (button->text.isEmpty() ? 0 : 4);
        height = std::max(height, button->iconSize.height());
    }
    if (hasMenu(*button)) {
        width += menuIndicatorGap + menuIndicatorSize;
    }
    const int vertical = spec_.bezel == ButtonBezel::link ? 6 : 8;
    return {width + 2 * horizontalPadding(spec_.bezel), std::max(height + vertical, minimumHeight(spec_.bezel))};
}

// Takes over `style`, which must be a new object: passing the one already installed would delete
// it while in use.
void installButtonStyle(QPushButton& button, QStyle* style, HoverOutline outline) {
    // Feedback from an earlier look is removed first, so restyling does not stack a second one on
    // the button.
    for (HoverFeedback* old : button.findChildren<HoverFeedback*>(Qt::FindDirectChildrenOnly)) {
        delete old;
    }
    QStyle* previous = button.style();
    // setStyle does not take ownership, so the button is made the parent and the style is deleted
    // with it.
    style->setParent(&button);
    button.setStyle(style);
    // Without a style of its own a button returns the application's, which must survive. The
    // parent tells the two apart, and deletion waits until the new style is in place.
    if (previous != nullptr && previous->parent() == &button) {
        delete previous;
    }
    hoverFeedback(button, outline);
    // The size hint depends on the style, so the layout has to ask for it again.
    button.updateGeometry();
}

namespace {

void applyLook(QPushButton& button, ButtonLook look) {
    ButtonLookSpec spec = buttonLookSpec(look, systemHasGlassButtons());
    // Copied out first, because the specification is moved into the style on the next line.
    const HoverOutline outline = spec.hoverOutline;
    installButtonStyle(button, new ButtonLookStyle(std::move(spec)), outline);
}

} // namespace

void appProminentStyle(QPushButton& button) {
    applyLook(button, ButtonLook::prominent);
}

void appGlassStyle(QPushButton& button) {
    applyLook(button, ButtonLook::glass);
}

void appLinkStyle(QPushButton& button) {
    applyLook(button, ButtonLook::link);
}

} // namespace fenmarl
