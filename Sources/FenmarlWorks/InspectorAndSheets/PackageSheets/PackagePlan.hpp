#pragma once

#include <string>

#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

namespace fenmarl {

class WorkspaceModel;

// The "Preview Package Changes" block of one formula: the button that asks the model for Homebrew's
// dry-run plan, and, once the model holds a text under the plan's key, that text in a short
// scrolling panel. The text is whatever the last preview left: the plan or its error. The two parts
// stand one above the other `spacing` apart, as they would in the parent's own stack.
class PackagePlan : public QWidget {
    Q_OBJECT
public:
    static constexpr int planHeight = 95;
    static constexpr int planPadding = 7;

    PackagePlan(WorkspaceModel& model, std::string formula, bool upgrading, int spacing, QWidget* parent = nullptr);

    // "install:<formula>" or "upgrade:<formula>".
    static std::string planKey(const std::string& formula, bool upgrading);

    const std::string& formula() const { return formula_; }

private:
    void sync();

    WorkspaceModel& model_;
    std::string formula_;
    bool upgrading_;
    QPushButton* preview_;
    QScrollArea* plan_;
    QWidget* surface_;
    QLabel* text_;
};

} // namespace fenmarl
