/*
 * Combines three sources into one picture of a service: the formula's service block, the property
 * list files on disk, and what launchd prints for the label. readServiceStatus fills a
 * ServiceStatus from them, status() reduces it to a single word, and serviceRow lays it out as
 * JSON. The result is a snapshot, so callers read it again after changing anything.
 */
#include "ServiceStatus.hpp"

#include "Files.hpp"
#include "ServicePlist.hpp"

#include <pwd.h>
#include <unistd.h>

namespace fenmarl::brewtool {

namespace {

// A user id without an account entry is shown as its number, so the result is not empty in that
// case.
std::string currentUserName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

Json optionalText(const Json& service, const char* key) {
    const auto it = service.find(key);
    return it != service.end() && it->is_string() ? *it : Json(nullptr);
}

Json optionalNumber(const std::optional<long long>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

// The order of the tests matters: a live process wins over any exit code, and an exit code is
// consulted only for a loaded job. A loaded job without a process that exited with 0 is scheduled
// if it runs on an interval or calendar, otherwise stopped; exit code 1 gives error.
std::string ServiceStatus::status() const {
    if (running()) {
        return "started";
    }
    if (!loaded) {
        return "none";
    }
    if (exitCode && *exitCode == 0) {
        return schedulable ? "scheduled" : "stopped";
    }
    if (exitCode) {
        return "error";
    }
    // Loaded, but it never ran or a signal ended it: launchd names no exit code.
    return "other";
}

ServiceStatus readServiceStatus(const Homebrew& homebrew, const Launchd& launchd, const Json& formula) {
    ServiceStatus status;
    status.name = formulaName(formula);
    status.label = serviceLabel(status.name);
    status.kegFile = homebrew.opt(status.name) + "/" + servicePlistName(status.name);
    status.registrationFile = launchd.registrations + "/" + servicePlistName(status.name);
    status.registered = exists(status.registrationFile);
    if (const Json* service = serviceDefinition(formula); service != nullptr) {
        const std::string runType = service->value("run_type", std::string());
        status.schedulable = runType == "interval" || runType == "cron";
    }
    // When launchd prints nothing for the label, loaded stays false and the process id and exit
    // code stay empty.
    if (const auto printed = launchd.print(status.label)) {
        status.loaded = true;
        status.pid = printedPid(*printed);
        status.exitCode = printedExitCode(*printed);
    }
    // A service that was only run for this session has no registration, so its user stays unset
    // even while it is running.
    if (status.registered) {
        status.user = launchd.root ? "root" : currentUserName();
    }
    return status;
}

Json serviceRow(const ServiceStatus& status, const Json& service) {
    // A process id of 0 is reported as null, in step with running(). The file is the registration
    // if there is one, else the keg's list if it exists, else null.
    return Json{{"name", status.name},
                {"service_name", status.label},
                {"running", status.running()},
                {"loaded", status.loaded},
                {"schedulable", status.schedulable},
                {"pid", status.running() ? optionalNumber(status.pid) : Json(nullptr)},
                {"exit_code", optionalNumber(status.exitCode)},
                {"user", status.user ? Json(*status.user) : Json(nullptr)},
                {"status", status.status()},
                {"file", status.registered        ? Json(status.registrationFile)
                         : exists(status.kegFile) ? Json(status.kegFile)
                                                  : Json(nullptr)},
                {"registered", status.registered},
                {"log_path", optionalText(service, "log_path")},
                {"error_log_path", optionalText(service, "error_log_path")}};
}

} // namespace fenmarl::brewtool
