#pragma once

#include <vector>

#include <QString>

#include "FenmarlWorks/Widgets/SegmentedControl.hpp"

#include "FenmarlWorks/Model/ToolCategory.hpp"

namespace fenmarl {

enum class ToolCategoryPickerVariant { tools, services, runtimes };

struct ToolCategorySegment {
    ToolCategory category;
    QString title;

    bool operator==(const ToolCategorySegment&) const = default;
};

// The tool categories as a segmented control, in one of three variants: the install sheet's (every
// category), the Services page's (PHP labelled "PHP-FPM") and the Runtimes page's. A click writes
// the chosen category into the selection; the picker never changes it by itself, so a category the
// variant does not offer stays selected with no segment lit.
class ToolCategoryPicker : public SegmentedControl {
    Q_OBJECT
public:
    ToolCategoryPicker(ToolCategory selection, bool services, bool runtimes, QWidget* parent = nullptr);

    // Runtimes first, then services, else tools.
    static ToolCategoryPickerVariant variant(bool services, bool runtimes);
    static std::vector<ToolCategorySegment> segments(ToolCategoryPickerVariant variant);
    // The control's label, read by assistive technology only.
    static QString label(ToolCategoryPickerVariant variant);

    ToolCategoryPickerVariant variant() const { return variant_; }
    ToolCategory selection() const { return selection_; }
    void setSelection(ToolCategory selection);

signals:
    // A segment was chosen (or the caller set another selection).
    void selectionChanged();

private:
    void syncButtons();

    ToolCategoryPickerVariant variant_;
    ToolCategory selection_;
    std::vector<ToolCategorySegment> segments_;
};

} // namespace fenmarl
