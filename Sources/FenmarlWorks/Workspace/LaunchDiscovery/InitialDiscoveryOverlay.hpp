#pragma once

#include <vector>

#include <QPropertyAnimation>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace fenmarl {

class DiscoveryChecklistRow;
class DiscoveryLocations;
class WorkspaceModel;

// What covers the window while the launch discovery runs: the canvas colour at 0.86 over the whole
// parent, taking every click, and a centred 590-wide card with a spinner, the title, the checklist
// of the eight discovery checks and the group of every location examined, all read from the
// model's `discoveryActivity`. When the launch discovery ends it lets clicks through at once and
// fades out in 0.18 s (under Reduce Motion it goes at once). It writes nothing to the model.
class InitialDiscoveryOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 590;
    static constexpr int fadeMilliseconds = 180;
    static constexpr qreal backdropOpacity = 0.86;
    static constexpr qreal shadowOpacity = 0.14;
    static constexpr int shadowRadius = 18;
    static constexpr int shadowOffset = 8;

    explicit InitialDiscoveryOverlay(WorkspaceModel& model, QWidget* parent = nullptr);

    const std::vector<DiscoveryChecklistRow*>& rows() const { return rows_; }
    DiscoveryLocations* locations() const { return locations_; }
    QWidget* card() const { return card_; }
    // The overlay's opacity now: 1 while shown, falling to 0 during the fade.
    qreal opacity() const;
    bool fading() const { return fade_.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void syncActivity();
    void syncPresence();

    WorkspaceModel& model_;
    QWidget* card_;
    std::vector<DiscoveryChecklistRow*> rows_;
    DiscoveryLocations* locations_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation fade_;
};

} // namespace fenmarl
