/*
 * Builds the whole card in its constructor from an environment it also keeps a copy of. The class
 * has no setter, so a changed environment needs a new card.
 */
#include "FenmarlWorks/Workspace/Installations/EnvironmentCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/Inspector/PathRow.hpp"
#include "FenmarlWorks/Widgets/ComponentIcon.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"

namespace fenmarl {

EnvironmentCard::EnvironmentCard(WorkspaceModel& model, const RuntimeEnvironment& environment, QWidget* parent)
    : Panel(parent), environment_(environment) {
    setObjectName(QStringLiteral("EnvironmentCard"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(5);
    auto* label = new QHBoxLayout;
    label->setSpacing(6);
    label->addWidget(new ComponentIcon(environment.component, 16, this), 0, Qt::AlignVCenter);
    title_ = new QLabel(QString::fromStdString(environment.project + " \u00b7 " + title(environment.component)), this);
    // Without this, QLabel guesses the format, and a project name such as "<b>shop</b>" would be
    // drawn as bold text without its tags.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(textStyleFont(*this, TextStyle::callout, QFont::Medium));
    label->addWidget(title_, 1);
    stack->addLayout(label);
    path_ = new PathRow(environment.path, model, false, this);
    stack->addWidget(path_);
    // Without an interpreter the member keeps its null initial value and the card ends after the
    // path row.
    if (environment.interpreter) {
        interpreter_ = secondaryLabel(QString::fromStdString("Interpreter \u00b7 " + *environment.interpreter),
                                      monospacedCaptionFont(*this), this);
        // Labels are not selectable by default; this lets the user mark and copy the interpreter.
        interpreter_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(interpreter_);
    }
}

} // namespace fenmarl
