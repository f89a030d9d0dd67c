/*
 * Stacks one inspector segment's widgets vertically and hands them over together with the buttons
 * whose enabling depends on the model. Buttons are recorded as they are made, and finish comes
 * last because it moves that record out of the builder. applyEnabling can then go over the list
 * again each time the model changes.
 */
#include "FenmarlWorks/InspectorAndSheets/Inspector/ContentBuilder.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectionRow.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorRules.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/PathRow.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"

namespace fenmarl {

// The widget has no parent and the builder never deletes it, so whoever receives the result of
// finish takes it over.
ContentBuilder::ContentBuilder(WorkspaceModel& model, int spacing) : model_(model), widget_(new QWidget) {
    layout_ = new QVBoxLayout(widget_);
    layout_->setContentsMargins(15, 15, 15, 15);
    layout_->setSpacing(spacing);
}

void ContentBuilder::add(QWidget* widget, Qt::Alignment alignment) {
    layout_->addWidget(widget, 0, alignment);
}

void ContentBuilder::pathBlock(const QString& label, const std::string& path, bool allowOpen) {
    add(pathLabel(label));
    add(new PathRow(path, model_, allowOpen));
}

QPushButton* ContentBuilder::button(const QString& text, const QString& name, ActionRule rule, bool disabledAnyway) {
    auto* made = new QPushButton(text);
    made->setObjectName(name);
    CardActionStyle::install(*made);
    buttons_.push_back({made, rule, disabledAnyway});
    return made;
}

QPushButton* ContentBuilder::lineButton(const QString& text, const QString& name, ActionRule rule) {
    QPushButton* made = button(text, name, rule);
    layout_->addWidget(made, 0, Qt::AlignLeft);
    return made;
}

SegmentContent ContentBuilder::finish() {
    // The stretch takes up spare height, which would otherwise spread the rows apart.
    layout_->addStretch(1);
    return {widget_, std::move(buttons_)};
}

void applyEnabling(const std::vector<GatedButton>& buttons, const WorkspaceModel& model) {
    const bool changingBlocked = changingActionBlocked(model);
    const bool readingBlocked = readingActionBlocked(model);
    for (const GatedButton& gated : buttons) {
        // The QPointer turns null once its button is deleted, so a list that outlives its widgets
        // is skipped over.
        if (gated.button) {
            const bool blocked = gated.rule == ActionRule::changing ? changingBlocked : readingBlocked;
            gated.button->setEnabled(!blocked && !gated.disabledAnyway);
        }
    }
}

} // namespace fenmarl
