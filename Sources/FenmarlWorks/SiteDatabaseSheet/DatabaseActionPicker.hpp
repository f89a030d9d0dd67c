#pragma once

#include "FenmarlWorks/Widgets/SegmentedControl.hpp"

class QAbstractButton;

namespace fenmarl {

// The database sheet's mode control: "Link Existing" (false) and "Create & Link" (true) as two
// segments, one lit.
class DatabaseActionPicker : public SegmentedControl {
    Q_OBJECT
public:
    explicit DatabaseActionPicker(QWidget* parent = nullptr);

    bool creating() const { return creating_; }
    // Lights the segment; emits `creatingChanged` only when the choice changed.
    void setCreating(bool creating);
    QAbstractButton* segment(bool creating) const { return segmentButtons()[creating ? 1 : 0]; }

signals:
    void creatingChanged();

private:
    bool creating_ = false;
};

} // namespace fenmarl
