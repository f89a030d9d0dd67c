#include "FenmarlWorks/App/LoginItemsPage.hpp"

#include <QDesktopServices>
#include <QUrl>

#include "Platform/DetachedProgram.hpp"

namespace fenmarl {

bool openLoginItemsPage(const PlatformPaths& paths) {
    if (paths.loginItems.empty()) {
        return QDesktopServices::openUrl(
            QUrl(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension")));
    }
    return startDetachedProgram(paths.loginItems, {"--root", paths.root.empty() ? std::string("/") : paths.root});
}

} // namespace fenmarl
