#pragma once

#include <QWidget>

class QPushButton;

namespace fenmarl {

class ElidedLabel;
class ProgressSpinner;

// The setup sheet's button row: the progress row while busy (or "Back" on a shown plan), then the
// closing button ("Close", or "Done" after an install) and one primary button: "Preview Setup",
// "Install Selected Packages" or "Open Services".
class SetupFooter : public QWidget {
    Q_OBJECT
public:
    // Everything the row is drawn from.
    struct State {
        bool busy = false;
        // The one caption next to the progress indicator while busy.
        QString progress;
        bool planShown = false;
        bool installed = false;
        // Requested tools, all installed already, and no setup error.
        bool nothingToInstall = false;
        bool pending = false;
        // The model may change things: readable preferences, not root.
        bool mayChange = false;
    };

    explicit SetupFooter(QWidget* parent = nullptr);

    void sync(const State& state);

    QPushButton* back() const { return back_; }
    QPushButton* closing() const { return close_; }
    QPushButton* preview() const { return preview_; }
    QPushButton* install() const { return install_; }
    QPushButton* openServices() const { return openServices_; }
    ElidedLabel* progressText() const { return progressText_; }
    QWidget* progressRow() const { return progress_; }

signals:
    void backRequested();
    void closeRequested();
    void previewRequested();
    void installRequested();
    void openServicesRequested();

private:
    QWidget* progress_;
    ProgressSpinner* spinner_;
    ElidedLabel* progressText_;
    QPushButton* back_;
    QPushButton* close_;
    QPushButton* preview_;
    QPushButton* install_;
    QPushButton* openServices_;
};

} // namespace fenmarl
