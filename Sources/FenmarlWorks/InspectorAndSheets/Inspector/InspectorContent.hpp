#pragma once

#include <vector>

#include <QPointer>

class QPushButton;
class QWidget;

namespace fenmarl {

class WorkspaceModel;
struct Installation;

// The two enablement rules of the inspector's buttons.
enum class ActionRule { changing, reading };

// A button of a segment's content, enabled by its rule; `disabledAnyway` adds a condition of the
// installation itself (Restart of a service that does not run).
struct GatedButton {
    QPointer<QPushButton> button;
    ActionRule rule = ActionRule::changing;
    bool disabledAnyway = false;
};

// The content of one segment, built for one installation; the inspector keeps it until the
// installation, the segment or what the content shows of the model changes.
struct SegmentContent {
    QWidget* widget = nullptr;
    std::vector<GatedButton> buttons;
};

SegmentContent detailsContent(WorkspaceModel& model, const Installation& installation);
SegmentContent configurationContent(WorkspaceModel& model, const Installation& installation);
SegmentContent logsContent(WorkspaceModel& model, const Installation& installation);

// Sets each button's enabling from the model's state now.
void applyEnabling(const std::vector<GatedButton>& buttons, const WorkspaceModel& model);

} // namespace fenmarl
