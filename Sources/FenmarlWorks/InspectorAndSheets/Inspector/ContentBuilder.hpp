#pragma once

#include <string>
#include <vector>

#include <QString>

#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorContent.hpp"

class QVBoxLayout;

namespace fenmarl {

// Builds one segment's stack (15 inside every edge, top-aligned), remembering its buttons with
// their rules so the inspector can enable them as the model changes.
class ContentBuilder {
public:
    ContentBuilder(WorkspaceModel& model, int spacing);

    WorkspaceModel& model() { return model_; }
    void add(QWidget* widget, Qt::Alignment alignment = {});
    // The semibold label and the path's row; only configuration files allow opening.
    void pathBlock(const QString& label, const std::string& path, bool allowOpen = false);
    // A button in the card action look, not yet placed.
    QPushButton* button(const QString& text, const QString& name, ActionRule rule, bool disabledAnyway = false);
    // A button at its natural width on a line of its own.
    QPushButton* lineButton(const QString& text, const QString& name, ActionRule rule);
    SegmentContent finish();

private:
    WorkspaceModel& model_;
    QWidget* widget_;
    QVBoxLayout* layout_;
    std::vector<GatedButton> buttons_;
};

} // namespace fenmarl
