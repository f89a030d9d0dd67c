/*
 * A push button with a menu of versions that paints its own title and border. The owner drives it
 * through sync, which refreshes the title, the menu entries and the check mark; a click on an
 * entry only emits chosen with its formula. items_ mirrors the menu's actions index by index, so
 * actions must be added and removed nowhere else.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/SetupVersionMenu.hpp"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"

namespace fenmarl {

SetupVersionMenu::SetupVersionMenu(Component component, QWidget* parent) : QPushButton(parent) {
    setAccessibleName(QString::fromStdString(title(component)) + " version");
    setFixedWidth(fixedWidth);
    menu_ = new QMenu(this);
    setMenu(menu_);
    hoverFeedback(*this, 7);
}

void SetupVersionMenu::sync(const std::vector<Item>& items, const std::string& shown, const std::string& checkedFormula,
                            bool bordered) {
    setText(QString::fromStdString(shown));
    setAccessibleDescription(QString::fromStdString(shown));
    if (bordered_ != bordered) {
        bordered_ = bordered;
        update();
    }
    // Rebuilt only when the entries differ; clear deletes the old actions. Each handler holds its
    // own copy of the formula, so it does not depend on items_.
    if (items != items_) {
        items_ = items;
        menu_->clear();
        for (const Item& item : items_) {
            QAction* action = menu_->addAction(QString::fromStdString(item.title));
            action->setCheckable(true);
            connect(action, &QAction::triggered, this, [this, formula = item.formula] { emit chosen(formula); });
        }
    }
    // Runs on every sync, since a click flips a checkable action by itself and the mark must go
    // back to checkedFormula. setChecked does not emit triggered, so chosen stays quiet here.
    const QList<QAction*> actions = menu_->actions();
    for (qsizetype index = 0; index < actions.size(); ++index) {
        actions[index]->setChecked(items_[static_cast<std::size_t>(index)].formula == checkedFormula);
    }
}

void SetupVersionMenu::paintEvent(QPaintEvent*) {
    // The bezel and menu arrow of the style, then the title at the leading edge.
    QStylePainter bezel(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString shown = option.text;
    // The style would draw the title in its own place; without text it draws just the button and
    // its arrow.
    option.text.clear();
    bezel.drawControl(QStyle::CE_PushButton, option);
    // Leaves 22 at the right for the arrow: of the 238 width, 208 remain for the title, and longer
    // titles are elided.
    const QRect textRect = rect().adjusted(8, 0, -22, 0);
    bezel.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    bezel.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(shown, Qt::ElideRight, textRect.width()));
    // A widget can have only one active painter, so this one must end before the border's begins.
    bezel.end();
    if (!bordered_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel, so the 1-wide line covers whole pixels at the edge instead of being
    // blurred or clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    QColor blue(0x00, 0x7a, 0xff);
    blue.setAlphaF(0.55);
    painter.setPen(QPen(blue, 1));
    painter.drawPath(shape);
}

} // namespace fenmarl
