#pragma once

#include <QWidget>

#include "FenmarlCore/Models/Component.hpp"

namespace fenmarl {

// The icon tile at the start of a service row and a runtime row: the component's icon at 16 in a
// 28 x 28 square on the primary colour at 0.055, rounded with radius 7.
class InstallationIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 28;
    static constexpr int iconSize = 16;
    static constexpr qreal cornerRadius = 7.0;

    explicit InstallationIcon(Component component, QWidget* parent = nullptr);

    void setComponent(Component component);
    Component component() const { return component_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Component component_;
    QWidget* icon_ = nullptr;
};

} // namespace fenmarl
