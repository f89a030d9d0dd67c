/*
 * Takes launchd-style jobs from loading through start, stop, restart and removal, as a state
 * machine over idle, throttled, running and stopping. Loading opens a job's sockets before
 * registering it in its domain; a start then passes through the throttle check into spawn, which
 * builds the environment and process plan. A stop request only sends a signal and notes an intent,
 * and the follow-up happens once the process has ended and processEnded reads that intent. One
 * deadline per job serves both the throttle delay and the exit time-out, so the phase tells which
 * one has expired. Removing a job destroys it, so no reference to it may be used afterwards.
 */
#include "Supervisor.hpp"

#include "BorrowedRights.hpp"
#include "ProcessSpawn.hpp"
#include "SignalNames.hpp"

#include <csignal>
#include <sys/wait.h>

namespace fenmarl::launchd {

namespace {

// Starting value only: a PATH in the job's own environment replaces it, and the program is then
// looked up in the result.
constexpr const char* basePath = "/usr/bin:/bin:/usr/sbin:/sbin";

// Cuts down to whole tenths rather than rounding: 1290 ms gives 12 tenths and prints as "1.2 s",
// and anything under 100 ms prints as "0.0 s".
std::string seconds(Clock::duration duration) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Keeps the order of the sockets, because a name is matched to its descriptor by position: "http"
// and "admin" become "http:admin".
std::string joined(const std::vector<ListeningSocket>& sockets) {
    std::string names;
    for (const auto& socket : sockets) {
        names += (names.empty() ? "" : ":") + socket.name;
    }
    return names;
}

// Expects the status of a process that has ended; whatever is not a normal exit is reported as a
// signal.
std::string endText(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    }
    return "ended by signal " + signalDescription(WTERMSIG(waitStatus));
}

} // namespace

// Uses find rather than operator[], so asking about an unknown domain does not create it. The
// pointer refers to the stored job and dangles once unload erases it.
Job* Supervisor::findJob(const Domain& domain, const std::string& label) {
    const auto state = domains_.find(domain.text());
    if (state == domains_.end()) {
        return nullptr;
    }
    const auto job = state->second.jobs.find(label);
    return job == state->second.jobs.end() ? nullptr : &job->second;
}

// Creates the domain on first use. A new entry knows nothing of its domain, hence the assignment,
// which changes nothing for an existing one.
DomainState& Supervisor::domainState(const Domain& domain) {
    DomainState& state = domains_[domain.text()];
    state.domain = domain;
    return state;
}

bool Supervisor::servesDomain(const Domain& domain) const {
    if (domain.kind == DomainKind::system) {
        return true;
    }
    // Unprivileged, the supervisor can start processes as itself only.
    return privileged_ ? accountWithId(domain.uid).has_value() : domain.uid == ownUid_;
}

uid_t Supervisor::plistOwner(const Domain& domain) const {
    if (domain.kind == DomainKind::gui) {
        return domain.uid;
    }
    return privileged_ ? 0 : ownUid_;
}

// Only a privileged supervisor acting for a gui domain takes on another user's rights; in the
// remaining cases the result is the supervisor's own uid and gid with an empty group list.
Credentials Supervisor::domainRights(const Domain& domain) const {
    if (privileged_ && domain.kind == DomainKind::gui) {
        if (const auto account = accountWithId(domain.uid)) {
            return Credentials{account->uid, account->gid, account->groups};
        }
        // An unknown user has no groups; its uid alone gives no more than any user has.
        return Credentials{domain.uid, static_cast<gid_t>(domain.uid), {}};
    }
    return Credentials{ownUid_, ::getgid(), {}};
}

JobDefinition Supervisor::readDefinition(const std::string& path, std::optional<uid_t> owner,
                                         const Credentials& reader) const {
    try {
        // Must live until the read has finished, since the file is opened with these rights.
        // Failing to obtain them becomes a LoadError, so callers handle one kind of failure for
        // both steps.
        const BorrowedRights rights(reader);
        return readJobDefinition(path, owner);
    } catch (const RightsError& error) {
        throw LoadError(std::string("the file cannot be opened with the caller's rights: ") + error.what());
    }
}

// Empty when the account does not exist, which spawn treats as a failed start if privileged.
// UserName counts only in the system domain; a gui job runs as the domain's user whatever its list
// says.
std::optional<UserAccount> Supervisor::runAs(const Job& job) const {
    if (!privileged_) {
        // UserName only means something to a supervisor that may change users; otherwise jobs run
        // as the supervisor's own user.
        return accountWithId(ownUid_);
    }
    if (job.domain.kind == DomainKind::gui) {
        return accountWithId(job.domain.uid);
    }
    return job.definition.userName ? accountNamed(*job.definition.userName) : accountWithId(0);
}

// Gives messages a name even when the account lookup fails, falling back to the requested UserName
// or else to the uid in digits.
std::string Supervisor::runAsName(const Job& job) const {
    if (const auto account = runAs(job)) {
        return account->name;
    }
    if (privileged_ && job.domain.kind == DomainKind::system && job.definition.userName) {
        return *job.definition.userName;
    }
    return std::to_string(privileged_ ? job.domain.uid : ownUid_);
}

// Registers the job without starting it; startAtLoad does that. Whatever can refuse the job comes
// before domainState, so a LoadError leaves no entry behind. An entry already holding the label
// would be kept by emplace and the new job dropped, so the label must be free.
Job& Supervisor::loadJob(const Domain& domain, JobDefinition definition) {
    if (const auto refused = storageRefusal(domain, std::nullopt, &definition)) {
        throw LoadError(*refused);
    }
    const std::size_t socketLimit = socketBudget(domain);
    std::vector<ListeningSocket> sockets;
    {
        // A user's job gets no port that user could not bind: only the system domain binds
        // privileged ports.
        const Credentials rights = domainRights(domain);
        try {
            const BorrowedRights borrowed(rights);
            sockets = openListeningSockets(definition.sockets, socketLimit);
        } catch (const RightsError& error) {
            throw LoadError(std::string("the sockets cannot be opened with the user's rights: ") + error.what());
        } catch (const LoadError& error) {
            // The uid is added only where it differs from the supervisor's own rights and so may
            // explain the refusal.
            if (rights.uid == 0 || !privileged_) {
                throw;
            }
            throw LoadError(std::string(error.what()) + " (the sockets of " + domain.text() +
                            " are opened with the rights of uid " + std::to_string(rights.uid) + ")");
        }
    }
    Job job;
    job.domain = domain;
    job.definition = std::move(definition);
    job.sockets = std::move(sockets);
    DomainState& state = domainState(domain);
    // Copied first because the same emplace call moves the job, and a reference into its
    // definition could be read after the move.
    const std::string label = job.definition.label;
    Job& loaded = state.jobs.emplace(label, std::move(job)).first->second;
    logLine(loaded.target().text() + ": loaded from " + loaded.definition.path);
    return loaded;
}

// A conditional KeepAlive does not start the job here: its conditions concern how a run ended, and
// there has been none yet.
void Supervisor::startAtLoad(Job& job) {
    if (job.definition.runAtLoad || job.definition.keepAlive.always) {
        startJob(job, false);
    }
}

// An explicit start (load, kickstart) happens at once; an automatic one (keeping alive, a waiting
// connection) no sooner than the throttle interval after the job's last start.
void Supervisor::startJob(Job& job, bool automatic) {
    if (shuttingDown_ || job.hasProcess()) {
        return;
    }
    if (automatic && job.lastSpawn) {
        // Counted from the last start, not the last end. With a throttle of 10 s, a job that ended
        // 4 s after starting waits 6 s, while one that ran for 30 s starts again at once.
        const auto earliest = *job.lastSpawn + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(options_.throttle));
        const auto now = Clock::now();
        if (now < earliest) {
            // Repeated requests during the wait arrive at the same deadline, as lastSpawn has not
            // changed, so only the first is logged.
            if (job.phase != JobPhase::throttled) {
                logLine(job.target().text() + ": starting again in " + seconds(earliest - now));
            }
            job.phase = JobPhase::throttled;
            job.deadline = earliest;
            return;
        }
    }
    spawn(job);
}

// Does not check for a running process or the throttle; callers must have made sure that the job
// has no process.
void Supervisor::spawn(Job& job) {
    job.deadline.reset();
    if (shuttingDown_) {
        job.phase = JobPhase::idle;
        return;
    }
    // Set before anything can fail, so failed attempts count as starts too. Without this, a job
    // kept alive whose program is missing would go from spawnFailed through afterEnd straight back
    // here without a pause.
    job.lastSpawn = Clock::now();
    ++job.runs;
    const auto account = runAs(job);
    // The credentials further down dereference the account when privileged and rely on this
    // return. An unprivileged start goes on without an account and merely lacks USER, LOGNAME and
    // SHELL.
    if (privileged_ && !account) {
        spawnFailed(job, "the user " + runAsName(job) + " does not exist");
        return;
    }
    std::map<std::string, std::string> environment = {{"PATH", basePath}, {"HOME", options_.home}};
    if (account) {
        environment["HOME"] = account->uid == homeUid_ ? options_.home : account->home;
        environment["USER"] = account->name;
        environment["LOGNAME"] = account->name;
        environment["SHELL"] = account->shell;
    }
    // The list's variables override the defaults above, but not the ones set below.
    for (const auto& [name, value] : job.definition.environment) {
        environment[name] = value;
    }
    if (job.domain.kind == DomainKind::system) {
        // Who asked for the job, after the list's own variables so that no list can choose it.
        environment["LAUNCHD_FILED_BY_UID"] = std::to_string(filerOf(job.definition.label));
    }
    SpawnPlan plan;
    if (!job.sockets.empty()) {
        environment.erase("LISTEN_PID"); // set by the child itself
        // The count, the names and the plan's descriptors come from the same vector in the same
        // order. The job keeps its sockets, so the next run is handed the same listeners.
        environment["LISTEN_FDS"] = std::to_string(job.sockets.size());
        environment["LISTEN_FDNAMES"] = joined(job.sockets);
        for (const auto& socket : job.sockets) {
            plan.sockets.push_back(socket.fd.get());
        }
    }
    const auto executable = resolveExecutable(job.definition.executable(), environment["PATH"]);
    if (!executable) {
        spawnFailed(job, "the program " + job.definition.executable() + " is not in PATH");
        return;
    }
    plan.executable = *executable;
    plan.arguments = job.definition.argumentVector();
    for (const auto& [name, value] : environment) {
        plan.environment.push_back(name + "=" + value);
    }
    plan.workingDirectory = job.definition.workingDirectory.value_or("/");
    plan.standardOutPath = job.definition.standardOutPath;
    plan.standardErrorPath = job.definition.standardErrorPath;
    if (privileged_) {
        plan.credentials = Credentials{account->uid, account->gid, account->groups};
    }
    try {
        SpawnedProcess process = spawnProcess(plan);
        job.pid = process.pid;
        // Kept until the process ends, when processEnded checks it for a failure that arose after
        // the process was created.
        job.report = std::move(process.report);
    } catch (const SpawnError& error) {
        spawnFailed(job, error.what());
        return;
    }
    job.phase = JobPhase::running;
    job.killed = false;
    job.startTime = processStartTime(job.pid);
    logLine(job.target().text() + ": started process " + std::to_string(job.pid));
    notify(job, Verb::kickstart, {});
    saveStatus();
}

// Treats a failed start like a run that exited with spawnFailureStatus, so KeepAlive decides on a
// retry. That retry goes through startJob and is subject to the throttle.
void Supervisor::spawnFailed(Job& job, const std::string& reason) {
    logLine(job.target().text() + ": could not start: " + reason);
    job.lastExitCode = spawnFailureStatus;
    job.lastSignal.reset();
    job.phase = JobPhase::idle;
    notify(job, Verb::kickstart, {});
    afterEnd(job);
    saveStatus();
}

void Supervisor::processEnded(Job& job, int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        job.lastExitCode = WEXITSTATUS(waitStatus);
        job.lastSignal.reset();
    } else {
        // The latest run decides what print reports: a run ended by a signal has no exit code.
        job.lastExitCode.reset();
        job.lastSignal = WTERMSIG(waitStatus);
    }
    // The report and the pid are still needed for the messages and the group kill, so they are
    // cleared only after those.
    if (const auto failure = spawnFailure(job.report.get())) {
        logLine(job.target().text() + ": " + *failure);
    }
    logLine(job.target().text() + ": process " + std::to_string(job.pid) + " " + endText(waitStatus));
    // The job led its own process group; what it leaves there ends with it.
    ::kill(-job.pid, SIGKILL);
    job.report.reset();
    job.pid = -1;
    job.startTime.reset();
    job.killed = false;
    job.deadline.reset();
    job.phase = JobPhase::idle;
    // Cleared before acting on it: unload destroys the job, and a restarted process must not
    // inherit the old intent when it later ends by itself.
    const StopIntent intent = job.intent;
    job.intent = StopIntent::none;
    switch (intent) {
    case StopIntent::remove:
        unload(job);
        break;
    case StopIntent::restart:
        // A requested restart skips the throttle, unlike one made by KeepAlive.
        spawn(job);
        break;
    case StopIntent::shutdown:
        break;
    case StopIntent::none:
        afterEnd(job);
        break;
    }
    saveStatus();
}

// Passes on either an exit code or a signal, never both, so successfulExit and crashed are judged
// on the latest run alone.
void Supervisor::afterEnd(Job& job) {
    const std::optional<int> exitCode = job.lastSignal ? std::nullopt : job.lastExitCode;
    if (!shuttingDown_ && job.definition.keepAlive.wantsRestart(exitCode, job.lastSignal)) {
        startJob(job, true);
    }
}

// Returns without waiting for the process to end. With StopIntent::remove and no process, the job
// is already gone on return.
void Supervisor::requestStop(Job& job, StopIntent intent) {
    switch (job.phase) {
    case JobPhase::idle:
    case JobPhase::throttled:
        // Cancels a pending throttled start, which would otherwise bring the job back after the
        // stop.
        job.deadline.reset();
        job.phase = JobPhase::idle;
        if (intent == StopIntent::remove) {
            unload(job);
            saveStatus();
        } else if (intent == StopIntent::restart) {
            spawn(job);
        }
        return;
    case JobPhase::running:
        logLine(job.target().text() + ": stopping process " + std::to_string(job.pid));
        ::kill(job.pid, SIGTERM);
        job.phase = JobPhase::stopping;
        job.intent = intent;
        // If the process is still there at this time, timerExpired kills it; the intent stays in
        // place and is carried out by processEnded either way.
        job.deadline = Clock::now() +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.exitTimeout));
        return;
    case JobPhase::stopping:
        // The greater enumerator wins, so the declaration order of StopIntent decides which
        // request prevails; a later, lesser one cannot replace it.
        job.intent = std::max(job.intent, intent);
        return;
    }
}

void Supervisor::timerExpired(Job& job) {
    job.deadline.reset();
    if (job.phase == JobPhase::throttled) {
        job.phase = JobPhase::idle;
        if (!shuttingDown_) {
            spawn(job);
        }
    } else if (job.phase == JobPhase::stopping && !job.killed) {
        logLine(job.target().text() + ": process " + std::to_string(job.pid) +
                " outlived its exit time-out; killing its process group");
        // The process itself too, in case it has not yet made its own group.
        ::kill(job.pid, SIGKILL);
        ::kill(-job.pid, SIGKILL);
        // The job stays in the stopping phase until its end is reported; this flag keeps the kill
        // from being repeated.
        job.killed = true;
    }
}

void Supervisor::unload(Job& job) {
    // Copied because the erase below destroys the job, while the last log line still needs its
    // name.
    const ServiceTarget target = job.target();
    notify(job, Verb::bootout, {});
    // Those still waiting for a start are told that the job is gone. This must precede the erase,
    // as the waiters are stored in the job.
    notify(
        job, Verb::kickstart,
        {status::notFound, "",
         "Could not find service \"" + target.label + "\" in domain " + target.domain.text() + ": it was removed.\n"});
    domains_[target.domain.text()].jobs.erase(target.label);
    logLine(target.text() + ": unloaded");
}

void Supervisor::notify(Job& job, Verb verb, const ControlReply& answer) {
    std::vector<Waiter> remaining;
    std::vector<std::uint64_t> due;
    for (const auto& waiter : job.waiters) {
        if (waiter.verb == verb) {
            due.push_back(waiter.connection);
        } else {
            remaining.push_back(waiter);
        }
    }
    // The list is updated before any reply goes out, so a waiter is answered once and the loop
    // below does not depend on the job's list.
    job.waiters = std::move(remaining);
    for (const auto id : due) {
        reply(id, answer);
    }
}

SupervisorStatus Supervisor::currentStatus() const {
    SupervisorStatus status;
    for (const auto& [text, state] : domains_) {
        DomainStatus& entry = status.domains[text];
        entry.disabled = state.disabled;
        entry.requesters = state.requesters;
        for (const auto& [label, job] : state.jobs) {
            JobStatus record;
            record.path = job.definition.path;
            record.runs = job.runs;
            record.lastExitCode = job.lastExitCode;
            record.lastSignal = job.lastSignal;
            // A pid is recorded only while the process exists; the results of the last run are
            // recorded in either case.
            if (job.hasProcess()) {
                record.pid = job.pid;
                record.startTime = job.startTime;
            }
            entry.jobs[label] = record;
        }
    }
    return status;
}

// Failures are logged and go no further, so a status file that cannot be written does not
// interrupt the change of state that led here.
void Supervisor::saveStatus() {
    try {
        writeStatus(statusPath_, currentStatus());
    } catch (const StatusError& error) {
        logLine(error.what());
    } catch (const std::exception& error) {
        // A record that cannot be written as JSON must not end the supervisor.
        logLine(std::string("Could not record the jobs' status: ") + error.what());
    }
}

} // namespace fenmarl::launchd
