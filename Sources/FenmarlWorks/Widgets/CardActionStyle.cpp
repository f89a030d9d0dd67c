/*
 * Paints a whole push button as a compact card action and works out the size that drawing needs.
 * drawControl lays down the background, then an icon at the left margin, then the label with its
 * optional trailing symbol, and last the focus ring; sizeFromContents adds up the same parts. The
 * two must stay in step: a font, gap or margin changed in one has to change in the other, or the
 * label no longer fits the button.
 */
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"

#include <algorithm>

#include <QFontInfo>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonRole.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

QFont labelFont(const QWidget& widget) {
    return textStyleFont(widget, TextStyle::callout, QFont::Medium);
}

QColor labelColor(const QWidget& widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(&widget);
    if (button != nullptr && buttonRole(*button) == ButtonRole::destructive) {
        return AppColors::danger().resolve(widget);
    }
    // The Active group is named outright, so an inactive window or a disabled button does not
    // change the colour here; dimming is left to drawControl.
    return widget.palette().color(QPalette::Active, QPalette::WindowText);
}

// The trailing symbol's size: the caption font's, as the symbol sits beside a callout label.
int trailingSymbolSize(const QWidget& widget) {
    return QFontInfo(textStyleFont(widget, TextStyle::caption, QFont::DemiBold)).pixelSize();
}

constexpr int trailingSpacing = 5;

} // namespace

qreal CardActionStyle::backgroundOpacity(bool pressed, ColorSchemeContrast contrast) {
    // A press outranks the contrast: 0.15 either way, against 0.055 or 0.11 at rest.
    if (pressed) {
        return 0.15;
    }
    return contrast == ColorSchemeContrast::increased ? 0.11 : 0.055;
}

void CardActionStyle::install(QPushButton& button, std::optional<SymbolName> trailing) {
    installButtonStyle(button, new CardActionStyle(trailing), HoverOutline::roundedRectangle(cornerRadius));
}

void CardActionStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // CE_PushButton is handled whole, so the base style draws no bevel, label or focus rectangle
    // for it; everything else goes to the base style.
    if (element != CE_PushButton || widget == nullptr || button == nullptr) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const bool pressed = (option->state & State_Sunken) != 0;
    const bool enabled = (option->state & State_Enabled) != 0;
    const QRectF frame(option->rect);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The background follows the press and the contrast only, never the enabled state.
    painter->fillPath(shape, withOpacity(primaryStyle(*widget),
                                         backgroundOpacity(pressed, viewEnvironment(*widget).contrast)));
    const QFont font = labelFont(*widget);
    const QFontMetrics metrics(font);
    const QRect content = option->rect.adjusted(horizontalMargin, 0, -horizontalMargin, 0);
    int left = content.left();
    // The dimming sits in the ink's alpha, which both the label and the trailing symbol use.
    const QColor ink = withOpacity(labelColor(*widget), enabled ? 1.0 : disabledOpacity);
    if (!button->icon.isNull()) {
        const QRect iconRect(left, content.center().y() - button->iconSize.height() / 2, button->iconSize.width(),
                             button->iconSize.height());
        // An icon has its own colours, so it is dimmed through the painter; the reset to 1.0 keeps
        // the ink from being dimmed twice, to about 0.19.
        painter->setOpacity(enabled ? 1.0 : disabledOpacity);
        button->icon.paint(painter, iconRect);
        painter->setOpacity(1.0);
        left += button->iconSize.width() + 5;
    }
    int right = content.right();
    if (trailing_) {
        // Label and symbol are centred as one: the symbol sits right after the label's text.
        const int size = trailingSymbolSize(*widget);
        // QRect::right() is the last pixel inside, hence the + 1. With content from 9 to 108, a
        // symbol of 10 and text 45 wide, the cap is 85 and 20 pixels stay free at each side: text
        // from 29 to 73, symbol from 79. Text wider than the cap is held to it and starts at the
        // left edge.
        const int textWidth = std::min(naturalWidth(font, button->text), right - left + 1 - size - trailingSpacing);
        const int start = left + std::max(0, (right - left + 1 - textWidth - trailingSpacing - size) / 2);
        left = start;
        right = start + textWidth - 1;
        const QRectF symbolFrame(right + 1 + trailingSpacing, content.center().y() - size / 2.0, size, size);
        paintSymbol(*painter, symbolFrame, *trailing_, size, ink);
    }
    const QRect textRect(left, content.top(), right - left + 1, content.height());
    painter->setFont(font);
    painter->setPen(ink);
    painter->drawText(textRect, Qt::AlignCenter, fittedText(font, button->text, textRect.width()));
    // The ring needs both flags, so focus gained by a click shows none. Its 2-wide pen is centred
    // 1 inside the frame, which puts the outer edge on the frame itself.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
        painter->setPen(QPen(AppColors::link().resolve(*widget), 2.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(frame.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }
    painter->restore();
}

QSize CardActionStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                        const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || widget == nullptr || button == nullptr) {
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    }
    const QFontMetrics metrics(labelFont(*widget));
    // The caller's contentsSize is not used; the width is measured again in the callout font the
    // label is drawn with.
    int width = naturalWidth(labelFont(*widget), button->text);
    int height = metrics.height();
    if (!button->icon.isNull()) {
        width += button->iconSize.width() + 5;
        height = std::max(height, button->iconSize.height());
    }
    if (trailing_) {
        width += trailingSpacing + trailingSymbolSize(*widget);
    }
    // Text 45 wide, a 16-wide icon and a symbol of 10 give 45 + 21 + 15, and 99 with both margins.
    return {width + 2 * horizontalMargin, std::max(height, minimumHeight)};
}

} // namespace fenmarl
