#pragma once

#include <QCheckBox>

#include "FenmarlCore/Models/Component.hpp"

namespace fenmarl {

class ComponentIcon;

// The sheet's own checkbox: a 16-point rounded box (filled blue when ticked and enabled, a faint
// blue when not, bare when disabled, with a blue or secondary border and a white or secondary
// check mark), the tool's icon and its title, 7 apart. The whole width takes clicks; assistive
// technology sees an ordinary checkbox with the title.
class SetupCheckbox : public QCheckBox {
    Q_OBJECT
public:
    static constexpr int boxSize = 16;
    static constexpr int gap = 7;
    static constexpr int fixedWidth = 173;

    // `title` is drawn without an icon when `component` is none.
    SetupCheckbox(const QString& title, std::optional<Component> component, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    int textLeft() const;

    ComponentIcon* icon_ = nullptr;
};

} // namespace fenmarl
