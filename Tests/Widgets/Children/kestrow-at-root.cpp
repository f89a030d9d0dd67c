// The application on a platform root of the test's: `kestrow-at-root ROOT [options…]` runs it on
// PlatformPaths::linux(ROOT) and prints "launch discovery ended" once its launch discovery ended.
#include <cstdio>
#include <cstring>

#include "FenmarlWorks/App/KestrowApp.hpp"
#include "FenmarlWorks/App/KestrowMain.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: kestrow-at-root ROOT [options…]\n", stderr);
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
                std::printf("launch discovery ended: %s\n", model.status().c_str());
                std::fflush(stdout);
            }
        });
    });
}
