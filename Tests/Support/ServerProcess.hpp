#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::testing {

// A TCP port on 127.0.0.1 that nothing listened on at the moment of the call.
int freeLoopbackPort();

// True when a TCP connection to the IPv4 or IPv6 literal `host` at `port` succeeds.
bool acceptsTCP(const std::string& host, int port);
// True when a stream connection to the Unix socket at `path` succeeds.
bool acceptsUnix(const std::string& path);

// A server program run as a child of the test in a process group of its own, both output streams
// going to `outputFile`, standard input from the null device and no other descriptor inherited.
// Destruction stops it (SIGTERM to the program, then SIGKILL to its group) and reaps it.
class ServerProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& outputFile);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Polls `ready` until it holds; throws std::runtime_error, naming `what` and adding
    // `diagnostics()`, when the program exits first or `timeout` passes.
    void waitUntil(const std::function<bool()>& ready, const std::string& what,
                   const std::function<std::string()>& diagnostics,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Waits up to `timeout` for the program to end by itself and reaps it; a program that is still
    // running is left running and false returned. A loop that has been told to finish ends this way
    // once its last request is answered, where a stop could cut one off after it was sent.
    bool waitForExit(std::chrono::milliseconds timeout);

    // Sends SIGTERM and waits up to `grace` for the program to exit, then kills its whole group.
    // Returns false only when this call had to kill the program. Idempotent.
    bool stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    // True once the program has exited (it stays a zombie until `reap`).
    bool exited();
    void reap();

    pid_t pid_ = -1;
    bool reaped_ = false;
};

} // namespace fenmarl::testing
