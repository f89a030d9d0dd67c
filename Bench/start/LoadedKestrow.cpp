// The application as the start benchmark runs it: `start-bench-kestrow ROOT [options…]` is the shipped
// entry (the same process set-up, the same `runKestrow`) on PlatformPaths::linux(ROOT) in place of the
// fixed platform root, so that one program starts on the benchmark's own state. Once its launch
// discovery has ended it prints one line "launch discovery ended: <n> installations (<m> from
// Homebrew), <sites> sites: <status>". It is built into a bundle of its own whose resources are the
// application's, so it loads the same artwork. A plain timing program, not a test.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>

#include "FenmarlWorks/App/KestrowApp.hpp"
#include "FenmarlWorks/App/KestrowMain.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "Platform/ProcessProtection.hpp"

namespace {

// Prints the launch discovery's outcome once it has ended, the moment the benchmark reads the memory at.
void reportLaunchDiscovery(fenmarl::KestrowApp& app) {
    fenmarl::WorkspaceModel& model = app.model();
    QObject::connect(&model, &fenmarl::WorkspaceModel::isDiscoveringAtLaunchChanged, &app, [&model] {
        if (model.isDiscoveringAtLaunch()) {
            return;
        }
        const auto& installed = model.snapshot().installed;
        const auto homebrew = std::count_if(installed.begin(), installed.end(),
                                            [](const fenmarl::Installation& one) { return one.brew.has_value(); });
        std::printf("launch discovery ended: %zu installations (%ld from Homebrew), %zu sites: %s\n", installed.size(),
                    static_cast<long>(homebrew), model.preferences().projects.size(), model.status().c_str());
        std::fflush(stdout);
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: start-bench-kestrow ROOT [options…]\n", stderr);
        return 2;
    }
    fenmarl::makeProcessUndumpable();
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROW_VERSION));
    const fenmarl::PlatformPaths paths = fenmarl::PlatformPaths::linux(argv[1]);
    // The root is no option of the application: it leaves the arguments before the application sees them.
    std::memmove(argv + 1, argv + 2, sizeof(char*) * static_cast<std::size_t>(argc - 1));
    --argc;
    return fenmarl::runKestrow(argc, argv, paths, reportLaunchDiscovery);
}
