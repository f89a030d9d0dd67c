#pragma once

#include <QWidget>

#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSteps.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace fenmarl {

class NoticeRow;

// The checklist's step rows, built once and shown for one `HTTPSStep` at a time: the helper's
// progress, the trusted line, the step's sentence, its notice, the primary button (with the manual
// Keychain route beside it after a failed trust), the Keychain caption and "Remove Trust…".
class HTTPSStepControls : public QWidget {
    Q_OBJECT
public:
    explicit HTTPSStepControls(QWidget* parent = nullptr);

    // `manualTrust` adds the Keychain route to row 4; `changesAllowed` is false while the model
    // refuses changes (a state issue, or running as root).
    void show(const HTTPSStep& step, bool manualTrust, bool changesAllowed);
    const HTTPSStep& step() const { return step_; }

signals:
    void actionRequested(fenmarl::HTTPSStep::Action action);
    void openCertificateRequested();
    void removeTrustRequested();

private:
    HTTPSStep step_;
    QProgressBar* progress_ = nullptr;
    QWidget* trusted_ = nullptr;
    QLabel* text_ = nullptr;
    NoticeRow* notice_ = nullptr;
    QWidget* primaryRow_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* keychain_ = nullptr;
    QLabel* caption_ = nullptr;
    QPushButton* removeTrust_ = nullptr;
};

} // namespace fenmarl
