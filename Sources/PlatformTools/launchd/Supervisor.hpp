#pragma once

#include "ControlProtocol.hpp"
#include "Descriptor.hpp"
#include "Job.hpp"
#include "PendingFiling.hpp"
#include "ProcessSpawn.hpp"
#include "StatusStore.hpp"
#include "SupervisorOptions.hpp"
#include "UserAccount.hpp"

#include "Platform/AuthorizationRight.hpp"
#include "Platform/PeerAccount.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace fenmarl::launchd {

// The supervisor cannot start; `status` is its exit status.
class StartError : public std::runtime_error {
public:
    StartError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

// A registration's stored copy awaiting approval: its filing, the job it describes and the digest of
// its bytes.
struct PendingCopy {
    PendingFiling filing;
    JobDefinition definition;
    std::string digest;
};

// Which waiting filing a request acts on: the one it names, else the label's only one; otherwise
// why none (`problem`, empty when no filing of the label waits at all).
struct FilingChoice {
    std::optional<PendingFiling> filing;
    std::string problem;
};

struct DomainState {
    Domain domain;
    std::map<std::string, Job> jobs; // by label
    std::set<std::string> disabled;
    std::map<std::string, uid_t> requesters; // see DomainStatus
};

// One control connection: a request frame in, one reply frame out.
struct Connection {
    enum class Phase { reading, waiting, writing };
    Descriptor fd;
    ucred peer{};
    uid_t account = 0; // the peer's account, whose share the connection counts in
    Phase phase = Phase::reading;
    std::string input;
    std::string output;
    std::size_t written = 0;
    Clock::time_point deadline;
};

// The calendar time of the supervisor: when a registration was filed and when it expires. The program
// reads the system's clock; a test build moves it.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The job supervisor: one thread, one poll loop over its signals (a signalfd), its control socket,
// the control connections, the sockets of idle socket-activated jobs and the jobs' timers.
class Supervisor {
public:
    explicit Supervisor(SupervisorOptions options, WallClock clock = std::chrono::system_clock::now);
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Takes the root (throws StartError), loads the jobs and serves until SIGTERM or SIGINT has
    // stopped every job. Returns the exit status.
    int run();

private:
    // Setting up (Supervisor.cpp).
    void prepareFolders();
    void takeLock();
    void watchSignals();
    void openControlSocket();
    void loadAtStart();
    void reloadRecords(const SupervisorStatus& status);
    void loadFolder(const std::string& folder, const Domain& domain);
    void stopJobsBeforeExit() noexcept;

    // The loop (Supervisor.cpp).
    void serve();
    void handleSignals();
    void reapChildren();
    void expireTimers();
    void acceptConnections();
    bool admits(const ucred& peer, uid_t account) const;
    void refuseConnection(int fd, const Connection& connection) const;
    bool makeRoomFor(const ucred& peer, uid_t account);
    void serviceConnection(std::uint64_t id, short events);
    void activateJob(const std::string& domain, const std::string& label);
    void beginShutdown();
    bool finished();
    int pollTimeout() const;

    // Control requests (SupervisorRequests.cpp).
    void handleRequest(std::uint64_t id);
    std::optional<ControlReply> answer(std::uint64_t id, const ControlRequest& request, const ucred& peer);
    std::optional<ControlReply> refusal(const ControlRequest& request, const ucred& peer) const;
    ControlReply printJob(const ControlRequest& request);
    ControlReply printDisabled(const ControlRequest& request);
    ControlReply printPending(const ControlRequest& request) const;
    // The blocks of `filings` that print and print-pending show, in the order given.
    std::string printFilings(const std::vector<PendingFiling>& filings) const;
    ControlReply bootstrap(const ControlRequest& request, const Credentials& reader);
    std::optional<ControlReply> bootout(std::uint64_t id, const ControlRequest& request, const Credentials& reader);
    std::optional<ControlReply> kickstart(std::uint64_t id, const ControlRequest& request);
    ControlReply signalJob(const ControlRequest& request);
    ControlReply setDisabled(const ControlRequest& request, bool disabled);
    void reply(std::uint64_t id, const ControlReply& reply);
    void flush(std::uint64_t id);

    // Registrations awaiting an administrator's approval (RegistrationRequests.cpp).
    bool awaitsApproval(const ControlRequest& request, const ucred& peer) const;
    ControlReply fileRegistration(const ControlRequest& request, const Credentials& reader);
    // Root's `enable` of a label with filings waiting, or a user's carrying a grant for `granted`.
    std::optional<ControlReply> approveRegistration(const ControlRequest& request,
                                                    const std::optional<PendingCopy>& granted = std::nullopt);
    // A user's `enable system/<label>` carrying an administrator's grant.
    bool carriesGrant(const ControlRequest& request, const ucred& peer) const;
    ControlReply approveWithGrant(std::uint64_t id, const ControlRequest& request);
    // Root's `bootout` of a label with filings waiting: the one it names, or the only one.
    std::optional<ControlReply> withdrawRegistration(const ControlRequest& request);
    // A user's `bootout system/<label>`: that user's own filing of the label, else the job approved
    // from it.
    std::optional<ControlReply> withdrawOwn(std::uint64_t id, const ControlRequest& request, uid_t uid,
                                            const Credentials& reader);
    bool withdrawFiling(const PendingFiling& filing);
    bool requestedBy(const ControlRequest& request, const ucred& peer) const;
    void forgetRequester(const Domain& domain, const std::string& label);
    // A user's `bootout system/<label>` carrying an administrator's grant declines the waiting
    // registration (RegistrationDecline.cpp).
    bool declinesWithGrant(const ControlRequest& request, const ucred& peer) const;
    ControlReply declineWithGrant(std::uint64_t id, const ControlRequest& request);
    // What the grant `request` carries is worth for `right` once the authorization service has
    // consumed it for the process on connection `id`: the reason it does not count, else who holds it.
    struct GrantUse {
        std::optional<std::string> refusal;
        uid_t holderUid = 0;
        pid_t holderPid = 0;
    };
    GrantUse useGrant(std::uint64_t id, const ControlRequest& request, const AuthorizationRight& right);
    // The waiting filing a grant-carrying request names, with its stored copy; else why there is none.
    std::optional<PendingCopy> namedFiling(const ControlRequest& request, std::string& refusal) const;
    // A registration nobody approved within a day is dropped (RegistrationExpiry.cpp): before every
    // request and at the start, so nothing ever reads one that has expired.
    void expireRegistrations();
    // Removes the stored copies an earlier supervisor named after their label alone (EarlierCopies.cpp).
    void removeEarlierCopies();
    // Dates the stored copy of `filing` as filed now, by the supervisor's clock.
    void stampFilingTime(const PendingFiling& filing) const;
    // When the waiting `filing` expires, if it waits.
    std::optional<std::chrono::system_clock::time_point> expiryOf(const PendingFiling& filing) const;
    // How a waiting filing goes away: an administrator declines it, or it expires.
    std::string removalText(const PendingFiling& filing) const;
    std::optional<std::string> registrationRefusal(const std::string& label, uid_t uid);
    std::string systemFolder() const;
    std::string pendingFolder() const;
    std::string pendingPath(const PendingFiling& filing) const;
    // The filings awaiting approval, in label order and, within a label, in the order they were filed;
    // those of one label; and the stored copy of one with its digest.
    std::vector<PendingFiling> pendingFilings() const;
    std::vector<PendingFiling> filingsOf(const std::string& label) const;
    std::optional<PendingCopy> pendingCopy(const PendingFiling& filing) const;
    FilingChoice chooseFiling(const std::string& label, const std::optional<std::string>& id) const;
    // After a filing went: the label is no longer held disabled once none of its filings waits.
    void afterFilingGone(const std::string& label);
    // Who filed the registration of a loaded system-domain job: the requester whose filing was
    // approved, else root (0); for an unprivileged supervisor its own user.
    uid_t filerOf(const std::string& label) const;
    // "<user name> (uid <uid>)"; for an id that counts as another account, as a subordinate id does,
    // "<account name> (uid <account uid>) from its subordinate id (uid <uid>)".
    std::string filerText(uid_t uid) const;
    // Whether what `filer` filed is `uid`'s own: the same id, or ids of the same account. Ids of no
    // account, and those of root's ranges, are each only themselves here: they share a cap, never a
    // filing or a job.
    bool sameFiler(uid_t filer, uid_t uid) const;

    // Jobs (JobLifecycle.cpp).
    Job* findJob(const Domain& domain, const std::string& label);
    DomainState& domainState(const Domain& domain);
    bool servesDomain(const Domain& domain) const;
    uid_t plistOwner(const Domain& domain) const;
    // Whose rights a domain's files are read and its sockets bound with: the user of a gui domain,
    // else the supervisor's own.
    Credentials domainRights(const Domain& domain) const;
    // readJobDefinition with the file opened under `reader`'s rights. Throws LoadError.
    JobDefinition readDefinition(const std::string& path, std::optional<uid_t> owner, const Credentials& reader) const;
    std::optional<UserAccount> runAs(const Job& job) const;
    std::string runAsName(const Job& job) const;
    Job& loadJob(const Domain& domain, JobDefinition definition);
    void startAtLoad(Job& job);
    void startJob(Job& job, bool automatic);
    void spawn(Job& job);
    void spawnFailed(Job& job, const std::string& reason);
    void processEnded(Job& job, int waitStatus);
    void afterEnd(Job& job);
    void requestStop(Job& job, StopIntent intent);
    void timerExpired(Job& job);
    void unload(Job& job);
    void notify(Job& job, Verb verb, const ControlReply& reply);
    void saveStatus();
    SupervisorStatus currentStatus() const;

    // Bounds on what one domain may hold (Supervisor.cpp).
    std::size_t socketBudget(const Domain& domain) const;
    std::optional<std::string> storageRefusal(const Domain& domain, const std::optional<std::string>& disabledLabel,
                                              const JobDefinition* job) const;

    SupervisorOptions options_;
    WallClock clock_;
    uid_t ownUid_;
    bool privileged_;
    uid_t homeUid_ = 0;
    AccountOfPeer accounts_; // counts each peer and filer as its account
    std::string runFolder_;
    std::string stateFolder_;
    std::string socketPath_;
    std::string statusPath_;

    Descriptor lock_;
    Descriptor signals_;
    Descriptor listener_;
    std::map<std::string, DomainState> domains_; // by domain text
    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t nextConnection_ = 1;
    bool shuttingDown_ = false;
    std::optional<Clock::time_point> shutdownDeadline_;
};

// One line on the supervisor's standard error.
void logLine(const std::string& message);

} // namespace fenmarl::launchd
