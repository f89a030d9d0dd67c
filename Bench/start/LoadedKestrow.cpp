// The application on a platform root of the start benchmark's: `start-bench-kestrow ROOT [options…]`
// runs it on PlatformPaths::linux(ROOT) and, once its launch discovery has ended, prints one line
// "launch discovery ended: <n> installations (<m> from Homebrew), <sites> sites: <status>". It is built into a
// bundle of its own whose resources are the application's, so it loads the same artwork. A plain
// timing program, not a test.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FenmarlWorks/App/KestrowApp.hpp"
#include "FenmarlWorks/App/KestrowMain.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: start-bench-kestrow ROOT [options…]\n", stderr);
        return 2;
    }
    const fenmarl::PlatformPaths paths = fenmarl::PlatformPaths::linux(argv[1]);
    // The root is no option of the application: it leaves the arguments before the application sees them.
    std::memmove(argv + 1, argv + 2, sizeof(char*) * static_cast<std::size_t>(argc - 1));
    --argc;
    return fenmarl::runKestrow(argc, argv, paths, [](fenmarl::KestrowApp& app) {
        fenmarl::WorkspaceModel& model = app.model();
        QObject::connect(&model, &fenmarl::WorkspaceModel::isDiscoveringAtLaunchChanged, &app, [&model] {
            if (!model.isDiscoveringAtLaunch()) {
                const auto& installed = model.snapshot().installed;
                const auto homebrew = std::count_if(installed.begin(), installed.end(),
                                                    [](const fenmarl::Installation& one) { return one.brew.has_value(); });
                std::printf("launch discovery ended: %zu installations (%ld from Homebrew), %zu sites: %s\n",
                            installed.size(), static_cast<long>(homebrew), model.preferences().projects.size(),
                            model.status().c_str());
                std::fflush(stdout);
            }
        });
    });
}
