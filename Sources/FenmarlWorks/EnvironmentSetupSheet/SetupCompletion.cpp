/*
 * Shows the installed packages as a list of lines inside a panel, with an optional hint beneath.
 * The constructor builds the fixed frame and an empty holder; sync() fills the holder and rebuilds
 * it only when the list differs from the copy kept in shown_. lines() reads that same copy, so it
 * reports what was last drawn without asking the widgets.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/SetupCompletion.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "FenmarlWorks/EnvironmentSetupSheet/SetupPlanText.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

SetupCompletion::SetupCompletion(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(9);
    auto* linesHolder = new QWidget(content);
    lines_ = new QVBoxLayout(linesHolder);
    lines_->setContentsMargins(0, 0, 0, 0);
    lines_->setSpacing(9);
    stack->addWidget(linesHolder);
    hint_ = new QLabel(content);
    hint_->setWordWrap(true);
    hint_->setObjectName("ServicesHint");
    hint_->setFont(textStyleFont(*this, TextStyle::callout));
    hint_->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(hint_);
    outer->addWidget(panel(content));
}

QStringList SetupCompletion::lines() const {
    QStringList texts;
    for (const Installation& each : shown_) {
        texts << QString::fromStdString(each.formula + " " + each.version);
    }
    return texts;
}

void SetupCompletion::sync(const std::vector<Installation>& installed) {
    // The hint is handled before the early return: shown_ starts out empty, so a first call with
    // an empty list returns below and would otherwise leave the hint label unset.
    const QString hint = QString::fromStdString(completionStartHint(installed));
    hint_->setText(hint);
    hint_->setVisible(!hint.isEmpty());
    // Avoids deleting and recreating equal lines, as sync() may be called with an unchanged list.
    if (installed == shown_) {
        return;
    }
    shown_ = installed;
    while (QLayoutItem* item = lines_->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the widget goes first; takeAt(0)
        // returns null once the layout is empty, which ends the loop.
        delete item->widget();
        delete item;
    }
    for (const Installation& each : shown_) {
        auto* line = new QWidget;
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(new SymbolView("checkmark.circle.fill", 14, AppColors::positive(), line));
        layout->addWidget(new QLabel(QString::fromStdString(each.formula + " " + each.version), line), 1);
        lines_->addWidget(line);
        // At once: a layout shows a new child of a shown parent only on a later turn.
        line->show();
    }
}

} // namespace fenmarl
