/*
 * Small factories for the fonts, labels, size policy, icons and rules that the settings pages
 * share; the widgets they return have no parent yet, so the caller has to place them in a layout
 * or give them one.
 */
#include "FenmarlWorks/Workspace/Settings/SettingsText.hpp"

#include <QFontDatabase>
#include <QFrame>
#include <QPainter>
#include <QPixmap>

namespace fenmarl {

QFont monospacedFont(const QWidget& widget, TextStyle style) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(textStyleFont(widget, style).pointSizeF());
    return font;
}

QLabel* selectableText(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    // Plain text keeps Qt from reading markup in a log or path as rich text; angle brackets appear
    // as they are.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QLabel* secondaryText(const QString& text, const QFont& font, bool selectable) {
    QLabel* label = selectableText(text, font);
    if (!selectable) {
        label->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QSizePolicy wrappingPolicy() {
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    return policy;
}

QIcon symbolIcon(SymbolName symbol, const QColor& color, const QWidget& widget) {
    const int side = 14;
    const qreal ratio = widget.devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 28 by 28 pixels, while the painter still works in a 14 by 14 square.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QRectF(0, 0, side, side), symbol, side, color);
    return QIcon(pixmap);
}

QFrame* settingsRule() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace fenmarl
