#include "FenmarlWorks/App/LoginItemsPage.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <string>

#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/DetachedProgram.hpp"

namespace fenmarl {
namespace {

// A process descriptor of this very process (close-on-exec): it cannot come to name another process,
// as a process number could once this one has ended.
class OwnProcessDescriptor {
public:
    OwnProcessDescriptor() : descriptor_(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0))) {}
    ~OwnProcessDescriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    OwnProcessDescriptor(const OwnProcessDescriptor&) = delete;
    OwnProcessDescriptor& operator=(const OwnProcessDescriptor&) = delete;

    int get() const { return descriptor_; }

private:
    int descriptor_;
};

} // namespace

bool openLoginItemsPage(const PlatformPaths& paths) {
    if (paths.loginItems.empty()) {
        return QDesktopServices::openUrl(
            QUrl(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension")));
    }
    std::vector<std::string> arguments{"--root", paths.root.empty() ? std::string("/") : paths.root};
    // The window closes when the application ends: it watches this process through the descriptor.
    const OwnProcessDescriptor self;
    if (self.get() > 2) {
        arguments.insert(arguments.end(), {"--lifeline", std::to_string(self.get())});
    }
    return startDetachedProgram(paths.loginItems, arguments, self.get() > 2 ? self.get() : -1);
}

} // namespace fenmarl
