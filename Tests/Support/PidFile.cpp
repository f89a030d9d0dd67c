/*
 * Polls a pid file until it holds a positive number, sleeping 50 ms after each of 100 tries.
 */
#include "Support/PidFile.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace fenmarl::testing {

int pidFromFile(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        try {
            // An empty file makes stoi throw and zero or less fails the test; both lead to another
            // try.
            if (const int pid = std::stoi(readFile(path)); pid > 0) {
                return pid;
            }
        } catch (...) {
            // Not written yet.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("No process id in " + path + ".");
}

} // namespace fenmarl::testing
