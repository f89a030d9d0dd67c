#pragma once

#include <QAbstractButton>
#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"

class QLabel;
class QPushButton;

namespace fenmarl {

class ElidedLabel;
class InstallationIcon;
class StatusPill;
class WorkspaceModel;

// The plain button of a row: no look of its own, its label is the row's cells, its whole
// rectangle takes the click.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The focus ring shows only for focus that came from the keyboard, not after a click.
    bool keyboardFocus_ = false;
};

// One row of a service table: the row button (icon tile, title and version over the endpoint, the
// state pill, the start policy) that selects the installation and opens the inspector, and, while
// the table shows controls, the controls cell with Start or Stop and the icon-only restart button,
// which only store a review. Behind it the selection marker. Syncs its enabling and marker with
// the model; the table hands it new values of its installation.
class ServiceRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int controlsWidth = 91;
    static constexpr int inset = 12;
    static constexpr int minimumRowHeight = 43;

    ServiceRow(WorkspaceModel& model, const Installation& installation, bool showsControls, QWidget* parent = nullptr);

    void setInstallation(const Installation& installation, bool showsControls);
    const Installation& installation() const { return installation_; }
    bool showsControls() const { return showsControls_; }

    QAbstractButton* rowButton() const { return button_; }
    // Start or Stop; shown only for a controllable service.
    QPushButton* startStopButton() const { return startStop_; }
    QPushButton* restartButton() const { return restart_; }
    StatusPill* statusPill() const { return pill_; }
    QWidget* controlsCell() const { return controls_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    void showInstallation();
    void sync();
    void inspect();
    void review(bool restart);

    WorkspaceModel& model_;
    Installation installation_;
    bool showsControls_;
    RowButton* button_ = nullptr;
    InstallationIcon* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* version_ = nullptr;
    ElidedLabel* endpoint_ = nullptr;
    StatusPill* pill_ = nullptr;
    QLabel* policy_ = nullptr;
    QWidget* controls_ = nullptr;
    QPushButton* startStop_ = nullptr;
    QPushButton* restart_ = nullptr;
};

} // namespace fenmarl
