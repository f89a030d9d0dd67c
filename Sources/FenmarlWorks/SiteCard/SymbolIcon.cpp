#include "FenmarlWorks/SiteCard/SymbolIcon.hpp"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(SymbolName symbol, std::function<QColor()> ink) : symbol_(symbol), ink_(std::move(ink)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = ink_ ? ink_() : QColor(Qt::black);
        if (mode == QIcon::Disabled) {
            color = withOpacity(color, 0.44);
        }
        paintSymbol(*painter, QRectF(rect), symbol_, std::min(rect.width(), rect.height()), color);
    }

    // `size` is in device pixels: the icon asks for its size times the screen's ratio and gives the
    // pixmap that ratio itself. A pixmap of any other size would be drawn at that other size.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap drawn(size);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return drawn;
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(symbol_, ink_); }

private:
    SymbolName symbol_;
    std::function<QColor()> ink_;
};

} // namespace

QIcon symbolIcon(SymbolName symbol, std::function<QColor()> ink) {
    return QIcon(new SymbolIconEngine(symbol, std::move(ink)));
}

void setButtonSymbol(QPushButton& button, SymbolName symbol, bool prominent) {
    QPointer<QPushButton> owner(&button);
    button.setIcon(symbolIcon(symbol, [owner, prominent]() -> QColor {
        if (prominent) {
            return Qt::white;
        }
        return owner ? owner->palette().color(QPalette::Active, QPalette::ButtonText) : QColor(Qt::black);
    }));
    button.setIconSize(QSize(13, 13));
}

} // namespace fenmarl
