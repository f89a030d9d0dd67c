#pragma once

#include <optional>
#include <vector>

#include "FenmarlWorks/Widgets/SegmentedControl.hpp"

#include "FenmarlCore/SiteStarter.hpp"

namespace fenmarl {

// The add-site sheet's mode control: "Existing Project" (no starter), then one segment per starter in
// their declared order. A click writes the choice; the label is for assistive technology only.
class ProjectSourcePicker : public SegmentedControl {
    Q_OBJECT
public:
    explicit ProjectSourcePicker(QWidget* parent = nullptr);

    std::optional<SiteStarter> selection() const { return selection_; }
    void setSelection(std::optional<SiteStarter> selection);

signals:
    void selectionChanged();

private:
    void syncButtons();

    std::optional<SiteStarter> selection_;
    std::vector<std::optional<SiteStarter>> choices_;
};

} // namespace fenmarl
