/*
 * Finds where a process listens by running lsof twice, once for TCP listeners and once for
 * Unix-domain sockets, and merging both answers into one sorted list. The argument builders and
 * output readers are plain functions, while the controller method starts the two runs and waits
 * for both before it reads either. A run that throws yields empty text, so its half of the list is
 * simply empty and the other half still counts. Socket paths are also checked against the file
 * system, so the result depends on the disk as well as on the lsof text.
 */
#include "FenmarlCore/Services/ProcessEndpoints.hpp"

#include "FenmarlCore/Services/OutputLines.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"

#include <algorithm>
#include <future>
#include <sys/stat.h>

namespace fenmarl {

namespace {

// lstat does not follow links, so a symbolic link that points to a socket is not accepted.
bool isSocket(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The standard output of one lsof run whatever its exit status (lsof exits 1 when nothing matches);
// a run that cannot start gives nothing.
std::string lsofOutput(const CommandRunner& runner, const std::vector<std::string>& arguments) {
    try {
        return runner
            .run(runner.paths().lsof, arguments, {}, std::nullopt, ProcessEndpoints::timeout,
                 ProcessEndpoints::outputLimit, nullptr, std::nullopt)
            .stdout;
    } catch (...) {
        return "";
    }
}

// The run on a thread of its own; on the calling thread when no thread can be had.
std::future<std::string> startLsof(const CommandRunner& runner, std::vector<std::string> arguments) {
    try {
        // The runner is captured by reference and must outlive the thread; the arguments are
        // copied because this function returns while the thread may still be running.
        return std::async(std::launch::async, [&runner, arguments] { return lsofOutput(runner, arguments); });
    } catch (const std::system_error&) {
        // The promise is filled before its future is handed out, so a later get returns at once.
        std::promise<std::string> done;
        done.set_value(lsofOutput(runner, arguments));
        return done.get_future();
    }
}

} // namespace

std::vector<std::string> ProcessEndpoints::tcpArguments(int pid) {
    // "-a" joins the selections with AND; without it lsof would list whatever matches any one of
    // them, other processes' sockets included.
    return {"-nP", "-a", "-p", std::to_string(pid), "-iTCP", "-sTCP:LISTEN", "-Fn"};
}

std::vector<std::string> ProcessEndpoints::unixArguments(int pid) {
    return {"-nP", "-a", "-p", std::to_string(pid), "-U", "-Fn"};
}

std::vector<std::string> ProcessEndpoints::tcpListeners(std::string_view output) {
    std::vector<std::string> listeners;
    for (const std::string_view name : lsofNames(output)) {
        listeners.emplace_back(name);
    }
    return listeners;
}

std::vector<std::string> ProcessEndpoints::unixSockets(std::string_view output) {
    std::vector<std::string> sockets;
    for (std::string_view path : lsofNames(output)) {
        if (!path.starts_with('/')) {
            continue;
        }
        // "/tmp/a.sock type=STREAM" becomes "/tmp/a.sock"; with the suffix left on, lstat would
        // find no such file.
        if (const std::size_t type = path.find(" type="); type != std::string_view::npos) {
            path = path.substr(0, type);
        }
        std::string kept(path);
        if (isSocket(kept)) {
            sockets.push_back(std::move(kept));
        }
    }
    return sockets;
}

std::vector<std::string> ProcessEndpoints::joined(std::vector<std::string> tcp,
                                                  const std::vector<std::string>& sockets) {
    tcp.insert(tcp.end(), sockets.begin(), sockets.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(tcp.begin(), tcp.end());
    tcp.erase(std::unique(tcp.begin(), tcp.end()), tcp.end());
    return tcp;
}

std::vector<std::string> ServiceController::endpoints(int pid) const {
    const CommandRunner& runner = provider.runner();
    // Both runs overlap, so one call costs one time-out at worst.
    std::future<std::string> tcp = startLsof(runner, ProcessEndpoints::tcpArguments(pid));
    std::future<std::string> sockets = startLsof(runner, ProcessEndpoints::unixArguments(pid));
    const std::string tcpOutput = tcp.get();
    const std::string socketOutput = sockets.get();
    return ProcessEndpoints::joined(ProcessEndpoints::tcpListeners(tcpOutput),
                                    ProcessEndpoints::unixSockets(socketOutput));
}

} // namespace fenmarl
