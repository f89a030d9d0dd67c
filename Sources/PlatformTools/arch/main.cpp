// arch: runs a program under a chosen processor architecture, as the target platform's
// /usr/bin/arch does. "-arm64" names this machine's native architecture (the label the native
// Homebrew keeps); "-x86_64" works only where the machine is x86_64. The program is executed by its
// path with the environment unchanged.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr const char* usage = "usage: arch -arm64|-x86_64 PROGRAM [ARGUMENT ...]";

std::string machine() {
    utsname name{};
    return ::uname(&name) == 0 ? name.machine : "";
}

bool available(const std::string& architecture) {
    return architecture == "arm64" || (architecture == "x86_64" && machine() == "x86_64");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        // Without a program, the real tool names the architecture it runs under.
        std::cout << "arm64\n";
        return 0;
    }
    const std::string option = argv[1];
    if (option.empty() || option[0] != '-') {
        std::cerr << usage << "\n";
        return 1;
    }
    if (option != "-arm64" && option != "-x86_64") {
        std::cerr << "arch: Unknown architecture: " << option.substr(1) << "\n" << usage << "\n";
        return 1;
    }
    if (argc < 3) {
        std::cerr << "arch: No executable specified\n" << usage << "\n";
        return 1;
    }
    const char* program = argv[2];
    if (!available(option.substr(1))) {
        std::cerr << "arch: posix_spawnp: " << program << ": Bad CPU type in executable\n";
        return 1;
    }
    ::execv(program, argv + 2);
    std::cerr << "arch: posix_spawnp: " << program << ": " << std::strerror(errno) << "\n";
    return 1;
}
