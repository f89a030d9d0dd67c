/*
 * Stacks three layers into a card: the panel paints the filled shape, the content sits on it under
 * a rounded mask, and a border child paints the outline last. All three take their outline from
 * panelShape(), so their corners agree. The panel keeps the border on top by raising it whenever
 * it resizes or gains another child widget.
 */
#include "FenmarlWorks/Widgets/Panel.hpp"

#include <QChildEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {
namespace {

QPainterPath panelShape(const QRectF& frame, qreal inset) {
    QPainterPath path;
    const qreal radius = Panel::cornerRadius - inset;
    // The radius shrinks with the inset to keep corners concentric: 12 at inset 0, 11.5 for the
    // border at 0.5.
    path.addRoundedRect(frame.adjusted(inset, inset, -inset, -inset), radius, radius);
    return path;
}

} // namespace

// The border line over the panel's content: a child kept on top, transparent to the pointer.
class PanelBorder : public QWidget {
public:
    explicit PanelBorder(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppColors::rule().resolve(*this), 1.0));
        painter.drawPath(panelShape(QRectF(rect()), 0.5));
    }
};

namespace {

// Keeps the content clipped to the panel's shape as it resizes.
class ContentClip : public QObject {
public:
    // Being a child of the content, the filter lives exactly as long as the widget it refers to.
    explicit ContentClip(QWidget& content) : QObject(&content), content_(content) {
        content.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &content_ && event->type() == QEvent::Resize) {
            content_.setMask(QRegion(panelShape(QRectF(content_.rect()), 0).toFillPolygon().toPolygon()));
        }
        // The event is only observed, so the content still handles its own resize.
        return false;
    }

private:
    QWidget& content_;
};

} // namespace

Panel::Panel(QWidget* parent) : QWidget(parent) {
    // The panel receives the child-added event while PanelBorder is still being constructed and
    // border_ is null, hence the null check in childEvent.
    border_ = new PanelBorder(this);
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(panelShape(QRectF(rect()), 0), AppColors::surface().resolve(*this));
}

void Panel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    border_->setGeometry(rect());
    border_->raise();
}

void Panel::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // A new child widget is stacked above its siblings and would cover the border. Layouts also
    // arrive as children, but they have no stacking order.
    if (event->added() && border_ != nullptr && event->child() != border_ && event->child()->isWidgetType()) {
        border_->raise();
    }
}

// Adding the content to the layout makes it a child of the panel. The panel itself is returned
// without a parent, so the caller must give it one.
Panel* panel(QWidget* content) {
    auto* surface = new Panel;
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    new ContentClip(*content);
    return surface;
}

} // namespace fenmarl
