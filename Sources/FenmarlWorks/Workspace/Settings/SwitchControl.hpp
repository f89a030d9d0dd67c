#pragma once

#include <QAbstractButton>

namespace fenmarl {

// An on/off switch at the small control size: a capsule track, lit in the link colour while on,
// with a round knob at the end of its state.
class SwitchControl : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchControl(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace fenmarl
