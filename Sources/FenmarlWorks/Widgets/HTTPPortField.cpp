#include "FenmarlWorks/Widgets/HTTPPortField.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {
namespace {

// Ports are plain decimal numbers, never grouped.
QString plainNumber(int port) {
    return QString::number(port);
}

} // namespace

HTTPPortField::HTTPPortField(const QString& port, int defaultPort, const QString& label, QWidget* parent)
    : QWidget(parent), defaultPort_(defaultPort) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);

    field_ = new QLineEdit(port, this);
    field_->setPlaceholderText(plainNumber(defaultPort));
    field_->setAccessibleName(label);
    field_->setFixedWidth(fieldWidth);
    // The platform look leaves the digits against the frame's left edge; a little room there
    // reads as a field. The right side keeps the frame's own margin, so five digits still fit.
    field_->setTextMargins(textInset, 0, 0, 0);
    connect(field_, &QLineEdit::textEdited, this, &HTTPPortField::portChanged);
    row->addWidget(field_, 0, Qt::AlignVCenter);

    menuButton_ = new QPushButton(tr("Common Ports"), this);
    menu_ = new QMenu(menuButton_);
    for (const int common : commonPorts) {
        QAction* action = menu_->addAction(entryText(common, defaultPort));
        connect(action, &QAction::triggered, this, [this, common] {
            setPort(plainNumber(common));
            emit portChanged(field_->text());
        });
    }
    menuButton_->setMenu(menu_);
    // The menu keeps its ideal size; its highlight is a rounded rectangle of 7.
    installButtonStyle(*menuButton_,
                       new ButtonLookStyle({ButtonBezel::bordered, BorderShape::bezelDefault, std::nullopt,
                                            std::nullopt, HoverOutline::roundedRectangle(7)}),
                       HoverOutline::roundedRectangle(7));
    menuButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(menuButton_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString HTTPPortField::entryText(int port, int defaultPort) {
    return port == defaultPort ? plainNumber(port) + tr(" (Default)") : plainNumber(port);
}

QString HTTPPortField::port() const {
    return field_->text();
}

void HTTPPortField::setPort(const QString& port) {
    field_->setText(port);
}

} // namespace fenmarl
