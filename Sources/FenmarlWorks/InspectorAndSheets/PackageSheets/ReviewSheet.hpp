#pragma once

#include <map>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackageSheetParts.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/ReviewContent.hpp"
#include "FenmarlWorks/Model/Review.hpp"

class QCheckBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace fenmarl {

class SheetHeading;
class WorkspaceModel;

// The confirmation of one pending review: what the action will do in fixed sentences, the sites
// that depend on the installation, the override for existing non-loopback Nginx listeners where a
// start of Nginx offers it, and for upgrades Homebrew's plan on request. Only its confirm button runs
// the action, after the sheet closed. Everything but the toggle is read anew whenever the model
// changes; the review itself stays the one the sheet was opened with.
class ReviewSheet : public PackageSheetDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 500;
    static constexpr int padding = 20;
    static constexpr int spacing = 12;

    ReviewSheet(WorkspaceModel& model, Review review, QWidget* parent = nullptr);

    const Review& review() const { return review_; }
    bool allowExistingLAN() const { return allowExistingLAN_; }

private:
    void buildDetails(QVBoxLayout& stack);
    void buildBindingsChoice(QVBoxLayout& stack);
    QWidget* buildButtonRow();
    void sync();
    ReviewFacts facts() const;
    void confirm();
    // The height the wrapped lines need at the sheet's fixed width.
    void fitHeight();

    WorkspaceModel& model_;
    const Review review_;
    bool allowExistingLAN_ = false;

    std::map<ReviewLineRole, QWidget*> lines_;
    QCheckBox* bindings_ = nullptr;
    QPushButton* openConfiguration_ = nullptr;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

} // namespace fenmarl
