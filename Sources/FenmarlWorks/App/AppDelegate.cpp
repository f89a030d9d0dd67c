/*
 * Decides whether a quit may proceed by asking a replaceable callback, and shows the alert only
 * when refusing.
 */
#include "FenmarlWorks/App/AppDelegate.hpp"

namespace fenmarl {

AppDelegate::AppDelegate(WorkingAlert alert, bool trayAvailable)
    : alert_(std::move(alert)), trayAvailable_(trayAvailable) {}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate(QWidget* window) const {
    // An empty callback would throw when called, so it counts as idle.
    if (!operationInProgress || !operationInProgress()) {
        return TerminateReply::terminateNow;
    }
    alert_.present(window);
    return TerminateReply::terminateCancel;
}

} // namespace fenmarl
