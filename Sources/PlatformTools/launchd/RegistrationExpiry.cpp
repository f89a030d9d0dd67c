// A filing that waits for approval keeps its label disabled and takes a place of its filer's share,
// so one that nobody approves must not wait for good: a day after it was filed the supervisor drops
// it, as though it had been declined. The filing time is the stored copy's modification time, set by the
// supervisor's clock when the copy is written; only root can change that file.

#include "Supervisor.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::launchd {

namespace {

using WallTime = std::chrono::system_clock::time_point;

constexpr auto registrationLifetime = std::chrono::hours(24);

std::optional<WallTime> modificationTime(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                   std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// "2026-12-17 20:15 UTC"
std::string utcText(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    char text[32] = "";
    if (::gmtime_r(&seconds, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts) == 0) {
        return "an unknown time";
    }
    return text;
}

} // namespace

void Supervisor::stampFilingTime(const PendingFiling& filing) const {
    const auto now = clock_().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const timespec filed{
        .tv_sec = static_cast<time_t>(seconds.count()),
        .tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
    const timespec times[2] = {filed, filed};
    if (::utimensat(AT_FDCWD, pendingPath(filing).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        // The copy keeps the time it was written at, which is the filing time by the system's clock.
        logLine("system/" + filing.label + ": cannot date the registration: " + std::strerror(errno));
    }
}

std::optional<WallTime> Supervisor::expiryOf(const PendingFiling& filing) const {
    const auto filed = modificationTime(pendingPath(filing));
    if (!filed) {
        return std::nullopt;
    }
    return *filed + registrationLifetime;
}

std::string Supervisor::removalText(const PendingFiling& filing) const {
    const auto expiry = expiryOf(filing);
    return "an administrator declines it in Login Items or with launchctl bootout --filing " + filing.id + " system/" +
           filing.label + (expiry ? ", and unapproved it expires at " + utcText(*expiry) : std::string());
}

void Supervisor::expireRegistrations() {
    if (!privileged_) {
        return;
    }
    const WallTime now = clock_();
    for (const PendingFiling& filing : pendingFilings()) {
        const auto expiry = expiryOf(filing);
        if (!expiry || now < *expiry) {
            continue;
        }
        if (::unlink(pendingPath(filing).c_str()) != 0) {
            logLine("system/" + filing.label + ": cannot drop the expired registration: " + std::strerror(errno));
            continue;
        }
        afterFilingGone(filing.label);
        logLine("system/" + filing.label + ": the registration filed by " + filerText(filing.filer) +
                " expired unapproved after a day and was dropped (filing " + filing.id + ")");
    }
}

} // namespace fenmarl::launchd
