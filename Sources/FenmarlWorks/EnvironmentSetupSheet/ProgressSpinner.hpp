#pragma once

#include <QTimer>
#include <QWidget>

namespace fenmarl {

// The indeterminate circular progress indicator: an arc turning in the secondary colour while the
// spinner is visible (small 16, large 32); it stops its timer while hidden.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    enum class Size { small, large };

    explicit ProgressSpinner(Size size, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QTimer timer_;
};

} // namespace fenmarl
