/*
 * Sets up an nginx keg that runs as a launchd job, inspects it through a ServiceController, and
 * replays the programs an inspection started. The constructor fixes the arguments that inspect()
 * later passes on, so the job has to be loaded and ready before the service rows are read.
 * Recording goes through an observer on the controller's runner, and both replays group the
 * recorded list with the same steps() function, so they share one order and overlap.
 * stopAnswering() changes the running keg for good: inspections afterwards are expected to report
 * it unhealthy.
 */
#include "InspectedNginx.hpp"

#include "Support/TemporaryDirectory.hpp"

#include "FenmarlCore/Command/SystemErrorText.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fenmarl::bench {

namespace fs = std::filesystem;

namespace {

std::string describe(const Installation& inspected) {
    if (!inspected.service) {
        return "no service record";
    }
    return rawValue(inspected.service->state) + ": " + inspected.service->detail;
}

// A TCP listener on 127.0.0.1 whose connections are never accepted: the kernel completes them, and
// whatever is sent waits unread.
std::pair<OwnedDescriptor, int> silentListener() {
    // The port is left at zero, so the kernel picks a free one at bind, and getsockname reads it
    // back into the same address. The || chain stops at the first failing call, so errno still
    // belongs to that call when the message is built.
    OwnedDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), 512) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no silent backend: " + systemErrorText(errno));
    }
    return {std::move(socket), ntohs(address.sin_port)};
}

// Splits the programs into the steps the inspecting thread took: a single run, or a group of runs
// started alongside one another.
std::vector<std::vector<const StartedProgram*>> steps(const std::vector<StartedProgram>& programs) {
    // The result holds pointers into `programs`, so that vector must outlive the steps and stay
    // unchanged. Checking the front of the last group is enough, because a group with more than
    // one run holds only alongside runs. Flags false, true, true, false give groups of 1, 2 and 1.
    std::vector<std::vector<const StartedProgram*>> result;
    for (const StartedProgram& program : programs) {
        if (program.alongside && !result.empty() && result.back().front()->alongside) {
            result.back().push_back(&program);
        } else {
            result.push_back({&program});
        }
    }
    return result;
}

} // namespace

pid_t spawnBare(const CommandCall& call, const std::string& directory, const std::vector<std::string>& environment) {
    // argv needs writable strings, hence the copy. The pointers are taken only after `words` is
    // complete, since a later insertion could reallocate it and leave them dangling.
    std::vector<std::string> words{call.executable};
    words.insert(words.end(), call.arguments.begin(), call.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so the message uses `error`.
    // It does no PATH search: the executable is taken as a path.
    const int error = ::posix_spawn(&pid, call.executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + call.executable + ": " + systemErrorText(error));
    }
    return pid;
}

int awaitBare(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait before the child ends; only that case is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void ProgramRecorder::observe(const CommandCall& call) {
    const std::lock_guard lock(mutex_);
    if (recording_) {
        // A run counts as alongside when it is observed on a thread other than the one that called
        // start(). The lock covers the flag, the thread id and the list together, as runs can be
        // observed on several threads.
        programs_.push_back({call, std::this_thread::get_id() != inspecting_});
    }
}

void ProgramRecorder::start() {
    // Must be called on the thread that will inspect, because its id is what observe() compares
    // with. Clearing here also gives the list a known state after stop() has moved it out.
    const std::lock_guard lock(mutex_);
    programs_.clear();
    inspecting_ = std::this_thread::get_id();
    recording_ = true;
}

std::vector<StartedProgram> ProgramRecorder::stop() {
    const std::lock_guard lock(mutex_);
    recording_ = false;
    return std::move(programs_);
}

// The initializers depend on the member order: launchd_ supplies the root and home for homebrew_,
// and recorder_ exists before the observer copies it. The observer holds its own shared_ptr, so
// the recorder lives as long as any runner that still carries the callback.
InspectedNginx::InspectedNginx(int port)
    : port_(port), homebrew_(launchd_.root(), std::nullopt, launchd_.home()),
      recorder_(std::make_shared<ProgramRecorder>()),
      controller_{HomebrewProvider(
          launchd_.runner().withObserver([recorder = recorder_](const CommandCall& call) { recorder->observe(call); }),
          {})} {
    homebrew_.install({"nginx"});
    // The port is written before load(), so nginx starts on it and needs no reload.
    homebrew_.listenNginxOnLoopback(port_);

    const BrewDiscovery discovered = controller_.provider.discoverBrews({});
    if (discovered.brews.size() != 1) {
        throw std::runtime_error("the Homebrew of " + launchd_.root() + " was not found" +
                                 (discovered.issues.empty() ? "" : ": " + discovered.issues.front()));
    }
    brew_ = discovered.brews.front();
    const std::vector<Formula> formulae = controller_.provider.installedFormulas(brew_);
    if (formulae.size() != 1) {
        throw std::runtime_error("expected the one nginx formula in " + brew_.prefix);
    }
    formula_ = formulae.front();
    const std::optional<Installation> installation = controller_.provider.installation(*formula_, brew_);
    if (!installation || !installation->serviceExecutable) {
        throw std::runtime_error("the nginx keg in " + brew_.prefix + " has no service executable");
    }
    installation_ = *installation;

    // The inspections made while waiting run with rows_ still unset; it is filled only once the
    // job is ready.
    load();
    waitUntilReady(15);
    // What discovery reads just before it inspects, now that the job runs.
    rows_ = controller_.provider.serviceRows(brew_);
}

Installation InspectedNginx::inspect() const {
    // These members are assigned only in the constructor, so concurrent inspections read them
    // without a lock.
    return controller_.inspect(installation_, formula_, rows_, {brew_}, false, nullptr);
}

std::vector<StartedProgram> InspectedNginx::recordInspection() const {
    // Inspections of the same object on other threads during the recording would land in the list
    // too, marked alongside.
    recorder_->start();
    Installation inspected;
    try {
        inspected = inspect();
    } catch (...) {
        // Switches recording off before the error leaves, so later inspections do not keep adding
        // to the list.
        recorder_->stop();
        throw;
    }
    std::vector<StartedProgram> programs = recorder_->stop();
    requireReady(inspected);
    return programs;
}

void InspectedNginx::runBare(const std::vector<StartedProgram>& programs) const {
    const CommandRunner& runner = controller_.provider.runner();
    std::vector<std::string> environment;
    for (const auto& [name, value] : runner.baseEnvironment()) {
        environment.push_back(name + "=" + value);
    }
    for (const auto& step : steps(programs)) {
        std::vector<pid_t> started;
        for (const StartedProgram* program : step) {
            // A whole step is started before the first wait, so its programs overlap; the next
            // step begins once all of them have ended. Exit statuses are not examined.
            started.push_back(spawnBare(program->call, runner.paths().defaultWorkingDirectory, environment));
        }
        for (const pid_t pid : started) {
            awaitBare(pid);
        }
    }
}

void InspectedNginx::runThroughRunner(const std::vector<StartedProgram>& programs) const {
    const CommandRunner& runner = controller_.provider.runner();
    auto run = [&runner](const CommandCall& call) {
        runner.run(call.executable, call.arguments, {}, std::nullopt, call.timeout, call.limit, nullptr, std::nullopt);
    };
    for (const auto& step : steps(programs)) {
        // A lone alongside run still takes the thread path below, as it had a thread of its own in
        // the inspection.
        if (step.size() == 1 && !step.front()->alongside) {
            run(step.front()->call);
            continue;
        }
        std::vector<std::future<void>> running;
        for (const StartedProgram* program : step) {
            // The async policy is needed: with the default one a run could be deferred until
            // get(), and the runs would follow one another.
            running.push_back(std::async(std::launch::async, run, program->call));
        }
        for (auto& future : running) {
            future.get();
        }
    }
}

void InspectedNginx::waitUntilReady(double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The deadline is checked after an inspection, so there is at least one attempt even for
        // zero seconds, and the wait can overrun by the length of one inspection.
        const Installation inspected = inspect();
        if (inspected.service && inspected.service->state == ServiceState::ready) {
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("nginx on port " + std::to_string(port_) + " did not become ready (" +
                                     describe(inspected) + ")\n" + launchd_.log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void InspectedNginx::requireState(const Installation& inspected, ServiceState state) const {
    if (!inspected.service || inspected.service->state != state ||
        inspected.endpoint != "127.0.0.1:" + std::to_string(port_)) {
        throw std::runtime_error("the inspection of nginx on port " + std::to_string(port_) +
                                 " stopped short of the readiness probe (" + describe(inspected) + ")");
    }
}

void InspectedNginx::stopAnswering() {
    auto [socket, backendPort] = silentListener();
    // The listener is kept in a member so that it stays open after this call. Once closed,
    // connections to it would be refused and nginx could answer with an error at once instead of
    // hanging.
    silentBackend_ = std::move(socket);
    // Serves both as the text to find and as the start of its replacement, so the new location
    // lands right after the listen directive. The spacing must match the configuration exactly.
    const std::string listen = "listen       127.0.0.1:" + std::to_string(port_) + ";";
    editConfiguration(
        listen, listen + "\n        location = / { proxy_pass http://127.0.0.1:" + std::to_string(backendPort) + "; }");
    controller_.reloadNginx(inspect());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (Installation inspected = inspect(); !inspected.service || inspected.service->state != ServiceState::unhealthy;
         inspected = inspect()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("nginx on port " + std::to_string(port_) + " still answers after the reload (" +
                                     describe(inspected) + ")\n" + launchd_.log());
        }
    }
}

void InspectedNginx::editConfiguration(const std::string& find, const std::string& replacement) const {
    const std::string configuration = homebrew_.nginxConfiguration();
    std::string text = testing::readFile(configuration);
    // Only the first occurrence is replaced. A missing text is an error, because otherwise the keg
    // would go on running with an unchanged configuration.
    const std::size_t at = text.find(find);
    if (at == std::string::npos) {
        throw std::runtime_error("no \"" + find + "\" in " + configuration);
    }
    text.replace(at, find.size(), replacement);
    testing::writeFile(configuration, text);
}

// Registered as the user's login agent with Homebrew's own service definition, as brew services does.
void InspectedNginx::load() const {
    const std::string agents = launchd_.home() + "/Library/LaunchAgents";
    fs::create_directories(agents);
    const std::string plist = agents + "/homebrew.mxcl.nginx.plist";
    // copy_file throws when the target exists, so this can run once per home directory.
    fs::copy_file(homebrew_.prefix() + "/opt/nginx/homebrew.mxcl.nginx.plist", plist);
    const CommandResult loaded = launchd_.launchctl({"bootstrap", launchd_.guiDomain(), plist});
    if (loaded.code != 0) {
        throw std::runtime_error("launchctl bootstrap failed: " + loaded.stderr + launchd_.log());
    }
}

} // namespace fenmarl::bench
