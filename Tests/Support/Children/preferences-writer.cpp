// Changes "preferences.json" through the real StateStore, for tests of writers running at once.
//   preferences-writer register DIR TAG COUNT   registers sites "<TAG>-<i>.test" (i from 1 to COUNT)
//   preferences-writer settings DIR COUNT       saves the plain settings COUNT times, alternating them
// Each prints "ready", then waits for a shared flock on DIR/start.gate, so the test can hold that
// gate until every writer is ready and then release them all at once. Prints one line per change:
// "ok <what>" or "error <what>: <sentence>". Exits 0 unless its arguments are wrong.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

namespace {

using fenmarl::FenmarlError;

bool passGate(const std::string& directory) {
    std::puts("ready");
    std::fflush(stdout);
    const std::string gate = directory + "/start.gate";
    const int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "preferences-writer: %s: %s\n", gate.c_str(), std::strerror(errno));
        return false;
    }
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    ::close(fd);
    return true;
}

void report(const std::string& what, const char* error) {
    if (error) {
        std::printf("error %s: %s\n", what.c_str(), error);
    } else {
        std::printf("ok %s\n", what.c_str());
    }
    std::fflush(stdout);
}

template <typename Change> void attempt(const std::string& what, Change change) {
    try {
        change();
        report(what, nullptr);
    } catch (const FenmarlError& error) {
        report(what, error.message().c_str());
    }
}

int registerSites(const fenmarl::StateStore& store, const std::string& tag, int count) {
    for (int i = 1; i <= count; ++i) {
        const std::string hostname = tag + "-" + std::to_string(i) + ".test";
        const fenmarl::Project site = fenmarl::Project::make(
            hostname, "/srv/" + hostname, "/srv/" + hostname + "/public", hostname, 8080, "php", "nginx");
        attempt(hostname, [&] { store.addProject(site, false); });
    }
    return 0;
}

int saveSettings(const fenmarl::StateStore& store, int count) {
    for (int i = 1; i <= count; ++i) {
        fenmarl::Preferences settings;
        settings.showInspector = i % 2 == 0;
        settings.appearance = i % 2 == 0 ? fenmarl::AppearancePreference::dark : fenmarl::AppearancePreference::light;
        attempt("settings " + std::to_string(i), [&] { store.savePlainSettings(settings); });
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "register" && argc == 5) {
        const fenmarl::StateStore store(argv[2]);
        return passGate(argv[2]) ? registerSites(store, argv[3], std::stoi(argv[4])) : 2;
    }
    if (mode == "settings" && argc == 4) {
        const fenmarl::StateStore store(argv[2]);
        return passGate(argv[2]) ? saveSettings(store, std::stoi(argv[3])) : 2;
    }
    std::fputs("usage: preferences-writer register DIR TAG COUNT | settings DIR COUNT\n", stderr);
    return 64;
}
