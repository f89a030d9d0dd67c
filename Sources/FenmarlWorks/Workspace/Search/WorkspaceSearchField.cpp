/*
 * Keeps the field's text and the model's search equal in both directions: an edit is written to
 * the model, and the model's change signal brings its text back. Each side compares before it
 * writes, which ends the echo. A changed focus request moves the keyboard to a visible field.
 */
#include "FenmarlWorks/Workspace/Search/WorkspaceSearchField.hpp"

#include <QKeyEvent>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

WorkspaceSearchField::WorkspaceSearchField(WorkspaceModel& model, QWidget* parent)
    : QLineEdit(parent), model_(model), focusRequest_(model.searchFocusRequest()) {
    setObjectName("WorkspaceSearchField");
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setClearButtonEnabled(true);
    setFrame(false);
    setText(QString::fromStdString(model_.search()));
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        const std::string typed = text.toStdString();
        if (typed != model_.search()) {
            model_.setSearch(typed);
        }
    });
    connect(&model_, &WorkspaceModel::searchChanged, this, &WorkspaceSearchField::showSearch);
    connect(&model_, &WorkspaceModel::searchFocusRequestChanged, this, &WorkspaceSearchField::followFocusRequest);
}

void WorkspaceSearchField::showSearch() {
    const QString shown = QString::fromStdString(model_.search());
    // QLineEdit::setText moves the cursor to the end, so setting an equal text would disturb
    // typing in the middle of it.
    if (text() != shown) {
        setText(shown);
    }
}

void WorkspaceSearchField::followFocusRequest() {
    if (model_.searchFocusRequest() == focusRequest_) {
        return;
    }
    focusRequest_ = model_.searchFocusRequest();
    // Only a field on screen can take the keyboard; a hidden one just records the request.
    if (isVisible()) {
        setFocus(Qt::ShortcutFocusReason);
    }
}

void WorkspaceSearchField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        setText({});
        // With the field already empty, the line above emits no textChanged, so the model is
        // cleared directly as well.
        model_.setSearch({});
        clearFocus();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace fenmarl
