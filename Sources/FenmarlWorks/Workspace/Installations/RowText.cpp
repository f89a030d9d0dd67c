/*
 * Provides the text and icon pieces that the installation rows share. The font helpers start from
 * the widget's caption style and scale or swap the family, and the label helper applies such a
 * font to muted text. The button icon is kept current by an event filter that lives as a child of
 * the button, so the caller makes one call and later redraws come from Qt events.
 */
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"

#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {
namespace {

// Caption 2 is a little smaller than caption, as on the desktop the views were drawn for.
constexpr qreal caption2Ratio = 11.0 / 12.0;

// Redraws a button's symbol icon in its label colour whenever the palette or the enabled state changes.
class SymbolIconFollower : public QObject {
public:
    SymbolIconFollower(QPushButton& button, SymbolName symbol, int pixelSize)
        : QObject(&button), button_(button), symbol_(symbol), pixelSize_(pixelSize) {
        button.installEventFilter(this);
        redraw();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // A style change counts too, because ink() reads the colour from the button's style before
        // it falls back to the palette.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
            redraw();
        }
        // The event is only observed; returning true would keep it from the button itself.
        return false;
    }

private:
    void redraw() {
        const qreal ratio = button_.devicePixelRatioF();
        // Allocated in device pixels, then tagged with the ratio so that painting uses logical
        // units: size 14 at ratio 2 gives a 28 by 28 pixmap painted as 14 by 14.
        QPixmap pixmap(QSize(pixelSize_, pixelSize_) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSymbol(painter, QRectF(0, 0, pixelSize_, pixelSize_), symbol_, pixelSize_, ink());
        painter.end();
        button_.setIconSize(QSize(pixelSize_, pixelSize_));
        button_.setIcon(QIcon(pixmap));
    }

    // The colour the button's look draws its label in.
    QColor ink() const {
        // An explicit foreground wins, then white on the prominent bezels, then the button text
        // colour. A button with another kind of style gets the window text colour.
        if (const auto* look = qobject_cast<const ButtonLookStyle*>(button_.style()); look != nullptr) {
            const ButtonLookSpec& spec = look->spec();
            if (spec.foreground) {
                return spec.foreground->resolve(button_);
            }
            if (spec.bezel == ButtonBezel::glassProminent || spec.bezel == ButtonBezel::borderedProminent) {
                return Qt::white;
            }
            return button_.palette().color(QPalette::Active, QPalette::ButtonText);
        }
        return button_.palette().color(QPalette::Active, QPalette::WindowText);
    }

    QPushButton& button_;
    SymbolName symbol_;
    int pixelSize_;
};

} // namespace

QFont monospacedCaptionFont(const QWidget& widget) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Only the size comes from the caption style; the family stays the system's fixed font.
    font.setPointSizeF(textStyleFont(widget, TextStyle::caption).pointSizeF());
    return font;
}

QFont caption2Font(const QWidget& widget, QFont::Weight weight) {
    QFont font = textStyleFont(widget, TextStyle::caption, weight);
    // A 12 point caption becomes 11 points.
    font.setPointSizeF(font.pointSizeF() * caption2Ratio);
    return font;
}

QFont monospacedCaption2Font(const QWidget& widget) {
    QFont font = monospacedCaptionFont(widget);
    font.setPointSizeF(font.pointSizeF() * caption2Ratio);
    return font;
}

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setFont(font);
    return label;
}

// Call this once per button: a further call adds a second follower beside the first, and both then
// answer the same events.
void setSymbolIcon(QPushButton& button, SymbolName symbol, int pixelSize) {
    new SymbolIconFollower(button, symbol, pixelSize);
}

} // namespace fenmarl
