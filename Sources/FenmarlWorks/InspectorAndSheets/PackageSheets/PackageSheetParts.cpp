/*
 * Turns a look value into a label's font, colour role, tint and selectability, and keeps a blocked
 * sheet open. Plain looks are settled in setLook, while tinted ones only store a Tint there and
 * get their actual colour in paintEvent. A new look has to be considered in both the font switch
 * and the colour tests, which are separate.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackageSheetParts.hpp"

#include <QFontDatabase>

#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {
namespace {

constexpr qreal title3Size = 15.0;

// Swaps only the family and style hint, so the size and weight of the styled font carry over.
QFont monospaced(const QFont& styled) {
    QFont font = styled;
    font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace

SheetLabel::SheetLabel(const QString& text, SheetTextLook look, QWidget* parent) : QLabel(text, parent), look_(look) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setLook(look);
}

// Also resets the text interaction flags, so a caller that wants others has to set them after this
// call.
void SheetLabel::setLook(SheetTextLook look) {
    look_ = look;
    using Look = SheetTextLook;
    QFont font;
    switch (look) {
    case Look::body:
    case Look::secondary:
        font = textStyleFont(*this, TextStyle::body);
        break;
    case Look::headline:
        font = textStyleFont(*this, TextStyle::body, QFont::DemiBold);
        break;
    case Look::title3:
        font = systemFont(*this, title3Size, QFont::DemiBold);
        break;
    case Look::callout:
        font = textStyleFont(*this, TextStyle::callout);
        break;
    case Look::calloutCode:
        font = monospaced(textStyleFont(*this, TextStyle::callout));
        break;
    case Look::caption:
    case Look::captionSecondary:
    case Look::captionOrange:
        font = textStyleFont(*this, TextStyle::caption);
        break;
    case Look::captionCode:
        font = monospaced(textStyleFont(*this, TextStyle::caption));
        break;
    case Look::captionWarning:
        font = textStyleFont(*this, TextStyle::caption, QFont::Medium);
        break;
    }
    setFont(font);
    // The secondary colour covers callout but not its monospaced variant.
    const bool secondary = look == Look::secondary || look == Look::callout || look == Look::captionSecondary;
    // Tinted looks stay on WindowText, the role paintEvent recolours.
    setForegroundRole(secondary ? QPalette::PlaceholderText : QPalette::WindowText);
    tint_.reset();
    if (look == Look::captionWarning || look == Look::captionOrange) {
        tint_ = Tint(AppColors::warning());
    }
    setTextInteractionFlags(look == Look::captionCode ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

void SheetLabel::paintEvent(QPaintEvent* event) {
    if (tint_) {
        // Resolved at paint time, so a change of appearance recolours the text.
        const QColor color = tint_->resolve(*this);
        // setPalette schedules another repaint, so it is called only when the colour differs;
        // without the test each paint would trigger the next.
        if (palette().color(QPalette::WindowText) != color) {
            QPalette tinted = palette();
            tinted.setColor(QPalette::WindowText, color);
            setPalette(tinted);
        }
    }
    QLabel::paintEvent(event);
}

PackageSheetDialog::PackageSheetDialog(QWidget* parent) : SheetDialog(parent) {}

void PackageSheetDialog::reject() {
    // Escape and the closing button come here; a blocked sheet stays.
    if (dismissalBlocked()) {
        return;
    }
    SheetDialog::reject();
}

} // namespace fenmarl
