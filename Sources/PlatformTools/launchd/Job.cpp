/*
 * Finds the state text for a job phase in jobPhaseTable, or "unknown".
 */
#include "Job.hpp"

namespace fenmarl::launchd {

const char* displayText(JobPhase phase) {
    for (const auto& entry : jobPhaseTable) {
        if (entry.phase == phase) {
            return entry.display;
        }
    }
    return "unknown";
}

} // namespace fenmarl::launchd
