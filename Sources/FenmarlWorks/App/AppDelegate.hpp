#pragma once

#include <functional>

#include "FenmarlWorks/App/WorkingAlert.hpp"

class QWidget;

namespace fenmarl {

// The application's answers to the desktop: it keeps running when its last window closes, and it
// refuses to quit while an operation runs.
class AppDelegate {
public:
    enum class TerminateReply { terminateNow, terminateCancel };

    explicit AppDelegate(WorkingAlert alert = WorkingAlert());

    // Whether an operation runs. Until the main window's launch task replaces it, it answers false,
    // so a quit before the window was ever shown is never refused.
    std::function<bool()> operationInProgress = [] { return false; };

    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // The quit guard: terminate now when idle; otherwise the working alert over `window`, and cancel.
    TerminateReply applicationShouldTerminate(QWidget* window) const;

private:
    WorkingAlert alert_;
};

} // namespace fenmarl
