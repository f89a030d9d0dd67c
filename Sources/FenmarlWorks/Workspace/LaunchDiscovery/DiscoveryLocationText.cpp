/*
 * Shortens paths under the home folder for display; relative targets and an empty or root home
 * leave the text as it is.
 */
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryLocationText.hpp"

namespace fenmarl {

QString abbreviatedLocation(const QString& target, const QString& home) {
    if (!target.startsWith(u'/') || home.isEmpty() || home == "/") {
        return target;
    }
    QString folder = home;
    while (folder.size() > 1 && folder.endsWith(u'/')) {
        folder.chop(1);
    }
    if (target == folder) {
        return "~";
    }
    // The added slash stops at a folder boundary: with home "/Users/me", "/Users/me/Sites" becomes
    // "~/Sites" but "/Users/me2" stays.
    if (target.startsWith(folder + u'/')) {
        return "~" + target.mid(folder.size());
    }
    return target;
}

} // namespace fenmarl
