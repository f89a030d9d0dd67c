#pragma once

#include "FenmarlWorks/Widgets/SegmentedControl.hpp"

#include "FenmarlCore/Models/Sites.hpp"

namespace fenmarl {

// The appearance as a segmented control of "System", "Light" and "Dark", 210 wide. A click asks
// for the appearance through `chosen`; the lit segment follows `setSelection` only, so it shows the
// stored setting rather than the click.
class AppearancePicker : public SegmentedControl {
    Q_OBJECT
public:
    static constexpr int pickerWidth = 210;

    explicit AppearancePicker(QWidget* parent = nullptr);

    void setSelection(AppearancePreference selection);
    AppearancePreference selection() const { return selection_; }

signals:
    void chosen(fenmarl::AppearancePreference appearance);

private:
    AppearancePreference selection_ = AppearancePreference::system;
};

} // namespace fenmarl
