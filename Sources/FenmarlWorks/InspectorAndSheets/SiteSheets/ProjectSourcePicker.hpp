#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "FenmarlCore/SiteStarter.hpp"

class QAbstractButton;

namespace fenmarl {

// The add-site sheet's mode control: "Existing Project" (no starter), then one segment per starter in
// their declared order. A click writes the choice; the label is for assistive technology only.
class ProjectSourcePicker : public QWidget {
    Q_OBJECT
public:
    explicit ProjectSourcePicker(QWidget* parent = nullptr);

    std::optional<SiteStarter> selection() const { return selection_; }
    void setSelection(std::optional<SiteStarter> selection);
    const std::vector<QAbstractButton*>& segmentButtons() const { return buttons_; }

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncButtons();

    std::optional<SiteStarter> selection_;
    std::vector<std::optional<SiteStarter>> choices_;
    std::vector<QAbstractButton*> buttons_;
};

} // namespace fenmarl
