#pragma once

#include <functional>

#include "FenmarlWorks/App/WorkingAlert.hpp"

class QWidget;

namespace fenmarl {

// The application's answers to the desktop: it keeps running when its last window closes while a
// tray holds its menu-bar item (without one nothing could bring the window back, so closing it
// quits), and it refuses to quit while an operation runs.
class AppDelegate {
public:
    enum class TerminateReply { terminateNow, terminateCancel };

    explicit AppDelegate(WorkingAlert alert = WorkingAlert(), bool trayAvailable = true);

    // Whether an operation runs. Until the main window's launch task replaces it, it answers false,
    // so a quit before the window was ever shown is never refused.
    std::function<bool()> operationInProgress = [] { return false; };

    bool applicationShouldTerminateAfterLastWindowClosed() const { return !trayAvailable_; }
    // The quit guard: terminate now when idle; otherwise the working alert over `window`, and cancel.
    TerminateReply applicationShouldTerminate(QWidget* window) const;

private:
    WorkingAlert alert_;
    bool trayAvailable_;
};

} // namespace fenmarl
