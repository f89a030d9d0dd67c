#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace fenmarl {

class WorkspaceModel;

// The layer over the whole window that holds the launch checklist while the launch discovery
// runs. It takes clicks only while the discovery runs, so the window answers again at once when it
// ends, while the layer fades out over 0.18 s with an ease-out curve (removed at once under Reduce
// Motion).
class LaunchOverlayLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int fadeMilliseconds = 180;

    // Takes ownership of `overlay`, which it keeps centred.
    LaunchOverlayLayer(WorkspaceModel& model, QWidget* overlay, QWidget* parent);

    QWidget* overlay() const { return overlay_; }
    // Whether the layer still draws (it does during the fade-out).
    bool drawing() const { return isVisible(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync(bool animated);

    WorkspaceModel& model_;
    QWidget* overlay_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* fade_;
};

} // namespace fenmarl
