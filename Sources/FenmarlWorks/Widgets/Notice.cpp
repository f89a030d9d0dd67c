#include "FenmarlWorks/Widgets/Notice.hpp"

#include <algorithm>

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

// The message's frame: as tall as the wrapped message, up to `lines` lines, beyond which the message
// scrolls; the scroll bar then takes its width from the text.
class BoundedMessageArea : public QScrollArea {
public:
    BoundedMessageArea(QLabel* message, int lines, QWidget* parent)
        : QScrollArea(parent), message_(message), lines_(lines) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(true);
        setWidget(message);
        // The row's tint shows through (setting the widget makes it fill its background).
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        message->setAutoFillBackground(false);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override {
        const int limit = lines_ * message_->fontMetrics().lineSpacing();
        return std::min(message_->heightForWidth(std::max(1, width)), limit);
    }

    QSize sizeHint() const override {
        const QSize message = message_->sizeHint();
        return {message.width(), heightForWidth(message.width())};
    }

    QSize minimumSizeHint() const override { return {0, 0}; }

    // The scroll bar only for a message longer than the limit at the area's whole width: one left
    // from a narrower width would take room the message needs and keep it scrolling.
    void followMessage() {
        const int limit = lines_ * message_->fontMetrics().lineSpacing();
        const bool scrolls = message_->heightForWidth(std::max(1, width())) > limit;
        setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        followMessage();
        QScrollArea::resizeEvent(event);
    }

private:
    QLabel* message_;
    int lines_;
};

NoticeRow::NoticeRow(const QString& message, SymbolName icon, Tint tint, QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)) {
    const QFont font = textStyleFont(*this, TextStyle::callout);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(6);
    icon_ = new SymbolView(icon, QFontInfo(font).pixelSize() + 2, tint_, this);
    message_ = new QLabel(message);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setFont(font);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Stretched across the row and still as high as its wrapped text at that width.
    QSizePolicy stretched(QSizePolicy::Expanding, QSizePolicy::Preferred);
    stretched.setHeightForWidth(true);
    message_->setSizePolicy(stretched);
    area_ = new BoundedMessageArea(message_, maximumLines, this);
    area_->followMessage();
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(area_, 1);
    // Never taller than it asks for: a roomier container leaves the space below it.
    QSizePolicy wide(QSizePolicy::Expanding, QSizePolicy::Maximum);
    wide.setHeightForWidth(true);
    setSizePolicy(wide);
}

void NoticeRow::setMessage(const QString& message) {
    if (message_->text() == message) {
        return;
    }
    message_->setText(message);
    area_->followMessage();
    // A new message is read from its start.
    area_->verticalScrollBar()->setValue(0);
    area_->updateGeometry();
}

void NoticeRow::setTint(Tint tint) {
    tint_ = tint;
    icon_->setTint(std::move(tint));
    update();
}

void NoticeRow::setIcon(SymbolName icon) {
    icon_->setSymbol(icon);
}

QScrollArea* NoticeRow::messageArea() const {
    return area_;
}

QString NoticeRow::message() const {
    return message_->text();
}

QSize NoticeRow::sizeHint() const {
    const QSize hint = QWidget::sizeHint();
    if (!testAttribute(Qt::WA_Resized) || width() <= 0) {
        return hint;
    }
    return {hint.width(), heightForWidth(width())};
}

void NoticeRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != event->size().width()) {
        updateGeometry();
    }
}

void NoticeRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, tint_.resolve(*this, fillOpacity));
}

NoticeRow* notice(const QString& message, SymbolName icon, Tint tint) {
    return new NoticeRow(message, icon, std::move(tint));
}

NoticeRow* wrappingNotice(SymbolName icon, Tint tint, const QString& objectName) {
    NoticeRow* row = notice(QString(), icon, std::move(tint));
    row->setObjectName(objectName);
    QSizePolicy policy = row->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Preferred);
    row->setSizePolicy(policy);
    return row;
}

} // namespace fenmarl
