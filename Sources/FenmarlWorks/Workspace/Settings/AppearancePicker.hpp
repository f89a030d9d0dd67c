#pragma once

#include <vector>

#include <QWidget>

#include "FenmarlCore/Models/Sites.hpp"

class QAbstractButton;

namespace fenmarl {

// The appearance as a segmented control of "System", "Light" and "Dark", 210 wide. A click asks
// for the appearance through `chosen`; the lit segment follows `setSelection` only, so it shows the
// stored setting rather than the click.
class AppearancePicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int pickerWidth = 210;

    explicit AppearancePicker(QWidget* parent = nullptr);

    void setSelection(AppearancePreference selection);
    AppearancePreference selection() const { return selection_; }
    std::vector<QAbstractButton*> segmentButtons() const { return buttons_; }

signals:
    void chosen(fenmarl::AppearancePreference appearance);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppearancePreference selection_ = AppearancePreference::system;
    std::vector<QAbstractButton*> buttons_;
};

} // namespace fenmarl
