#pragma once

#include <QDialog>

#include <functional>

#include "FenmarlWorks/EnvironmentSetupSheet/SetupSelection.hpp"
#include "FenmarlWorks/Model/Section.hpp"
#include "FenmarlWorks/Widgets/SheetDialog.hpp"

class QLabel;

namespace fenmarl {

class NoticeRow;
class SetupCompletion;
class SetupFooter;
class SetupPackageSelection;
class SetupPlanReview;
class SheetHeading;
class WorkspaceModel;

// The initial environment setup sheet: the user ticks tools and versions, previews Homebrew's plan
// for what is missing and installs it through the model. It shows one of three bodies, chosen on
// every change: the completion summary once the model holds the installed packages, else the plan
// review while it holds a previewed plan, else the package selection; then the model's setup error
// and the button row. The selection lives as long as the sheet. While the model is busy the sheet
// refuses Escape and closing by the window.
class EnvironmentSetupSheet : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 720;
    static constexpr int padding = 22;
    // The operation whose streamed lines the footer follows.
    static constexpr const char* installingTitle = "Installing environment packages";

    explicit EnvironmentSetupSheet(WorkspaceModel& model, QWidget* parent = nullptr);

    const SetupSelection& selection() const { return selection_; }
    bool showFullPlan() const { return showFullPlan_; }
    bool busy() const;

    QLabel* subtitle() const { return subtitle_; }
    SetupPackageSelection* selectionPage() const { return selectionPage_; }
    SetupPlanReview* review() const { return review_; }
    SetupCompletion* completion() const { return completion_; }
    NoticeRow* errorNotice() const { return error_; }
    SetupFooter* footer() const { return footer_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void sync();
    void changeSelection(const std::function<void()>& change);
    void discardPreview();
    void preview();
    void install();
    void leaveFor(Section section);
    QString progressText() const;

    WorkspaceModel& model_;
    SetupSelection selection_;
    bool showFullPlan_ = false;
    SheetHeading* heading_;
    QLabel* subtitle_;
    SetupPackageSelection* selectionPage_;
    SetupPlanReview* review_;
    SetupCompletion* completion_;
    NoticeRow* error_;
    SetupFooter* footer_;
};

} // namespace fenmarl
