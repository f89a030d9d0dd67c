/*
 * Renders symbols into pixmaps and keeps a button's icon in step with its palette. setSymbolIcon
 * attaches a keeper object to the button; the keeper draws the icon at once, and again on the
 * palette and style changes it sees as an event filter. symbolIcon is the one-off form with a
 * fixed colour.
 */
#include "FenmarlWorks/Workspace/Frame/SymbolIcon.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPixmap>

namespace fenmarl {

namespace {

QPixmap symbolPixmap(SymbolName symbol, int pixelSize, const QColor& color, qreal ratio) {
    // Allocated in device pixels but painted in logical ones: size 12 at ratio 2 gives 24 by 24
    // pixels, while the painter still works in a 12 by 12 square. The ratio has to be set before
    // the painter begins, and the fill is needed because a new pixmap's content is undefined.
    QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSymbol(painter, QRectF(0, 0, pixelSize, pixelSize), symbol, pixelSize, color);
    return pixmap;
}

// Redraws the icon of one button when its palette changes.
class SymbolIconKeeper : public QObject {
public:
    SymbolIconKeeper(QAbstractButton& button, SymbolName symbol, int pixelSize)
        : QObject(&button), button_(button), symbol_(symbol), pixelSize_(pixelSize) {
        button.installEventFilter(this);
        apply();
    }

    // The event is passed on after the redraw, so the button still reacts to the change itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &button_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
            apply();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void apply() {
        const qreal ratio = button_.devicePixelRatioF();
        QIcon icon;
        const QPalette& palette = button_.palette();
        icon.addPixmap(symbolPixmap(symbol_, pixelSize_, palette.color(QPalette::Active, QPalette::ButtonText), ratio),
                       QIcon::Normal);
        // A disabled pixmap of its own keeps Qt from deriving a greyed one from the normal icon.
        icon.addPixmap(
            symbolPixmap(symbol_, pixelSize_, palette.color(QPalette::Disabled, QPalette::ButtonText), ratio),
            QIcon::Disabled);
        button_.setIcon(icon);
        button_.setIconSize(QSize(pixelSize_, pixelSize_));
    }

    QAbstractButton& button_;
    SymbolName symbol_;
    int pixelSize_;
};

} // namespace

QIcon symbolIcon(SymbolName symbol, int pixelSize, const QColor& color, qreal devicePixelRatio) {
    return QIcon(symbolPixmap(symbol, pixelSize, color, devicePixelRatio));
}

void setSymbolIcon(QAbstractButton& button, SymbolName symbol, int pixelSize) {
    for (QObject* child : button.children()) {
        if (auto* keeper = dynamic_cast<SymbolIconKeeper*>(child)) {
            delete keeper;
        }
    }
    // The button becomes the keeper's QObject parent and so deletes it.
    new SymbolIconKeeper(button, symbol, pixelSize);
}

} // namespace fenmarl
