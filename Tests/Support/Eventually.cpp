/*
 * Polls a condition against the steady clock, so changing the system time cannot alter the wait.
 */
#include "Support/Eventually.hpp"

#include <chrono>
#include <thread>

namespace fenmarl::testing {

bool eventually(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // With zero seconds the loop is skipped and this is the only check.
    return condition();
}

} // namespace fenmarl::testing
