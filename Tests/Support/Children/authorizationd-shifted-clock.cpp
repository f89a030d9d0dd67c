// The authorization service with a clock the test moves: usage
//   authorizationd-shifted-clock CLOCK_FILE [authorizationd options]
// Its clock runs ahead of the real one by the whole seconds written in CLOCK_FILE (none while the
// file is missing), read again at every reading of the clock, so a test can age the rights it holds
// without waiting. The production program keeps the real clock only.
#include "AdministratorCheck.hpp"
#include "AuthorizationDaemon.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 64;
    }
    const std::string clockFile = argv[1];
    const auto clock = [clockFile] {
        long long seconds = 0;
        std::ifstream(clockFile) >> seconds;
        return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    };
    return fenmarl::authorization::runAuthorizationDaemon(std::vector<std::string>(argv + 2, argv + argc), clock,
                                                          fenmarl::authorization::sleepPause,
                                                          fenmarl::authorization::administratorCredentials);
}
