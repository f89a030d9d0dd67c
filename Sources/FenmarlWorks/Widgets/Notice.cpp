#include "FenmarlWorks/Widgets/Notice.hpp"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

NoticeRow::NoticeRow(const QString& message, SymbolName icon, Tint tint, QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)) {
    const QFont font = textStyleFont(*this, TextStyle::callout);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(6);
    icon_ = new SymbolView(icon, QFontInfo(font).pixelSize() + 2, tint_, this);
    message_ = new QLabel(message, this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setFont(font);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Stretched across the row and still as high as its wrapped text at that width.
    QSizePolicy stretched(QSizePolicy::Expanding, QSizePolicy::Preferred);
    stretched.setHeightForWidth(true);
    message_->setSizePolicy(stretched);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(message_, 1);
    // Never taller than it asks for: a roomier container leaves the space below it.
    QSizePolicy wide(QSizePolicy::Expanding, QSizePolicy::Maximum);
    wide.setHeightForWidth(true);
    setSizePolicy(wide);
}

void NoticeRow::setMessage(const QString& message) {
    message_->setText(message);
}

void NoticeRow::setTint(Tint tint) {
    tint_ = tint;
    icon_->setTint(std::move(tint));
    update();
}

void NoticeRow::setIcon(SymbolName icon) {
    icon_->setSymbol(icon);
}

QString NoticeRow::message() const {
    return message_->text();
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
