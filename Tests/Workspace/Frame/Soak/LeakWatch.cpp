/*
 * Turns successive snapshots of processes, descriptors and leftover files into findings. `begin`
 * has to come first, since it fixes the application's pid, the places to search and the first
 * baseline. Apart from the first descriptor count, a check polls until nothing is found or its
 * time is up, so a real leftover costs the whole wait. The process check runs first in a round and
 * replaces `previous_`, the baseline of the next round. Findings leave through `unreported`, whose
 * set `reported_` also keeps old leftovers from prolonging later waits.
 */
#include "Workspace/Frame/Soak/LeakWatch.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace fenmarl::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto pollInterval = std::chrono::milliseconds(500);
constexpr double firstRoundSampleSeconds = 2;
// Limits only the names in a message: of 30 new descriptors 12 are named, while the totals still
// count all 30.
constexpr std::size_t namedDescriptors = 12;

// Asks `probe` until it finds nothing or `seconds` have passed; what it found last.
std::vector<std::string> settled(double seconds, const std::function<std::vector<std::string>()>& probe) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::vector<std::string> found = probe();
        // The clock is read after the probe, so even a wait of zero seconds gives one real answer.
        if (found.empty() || Clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

bool running(pid_t pid) {
    return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid) + "/fd");
}

} // namespace

LeakWatch::LeakWatch(CensusLandmarks landmarks, LeakWatchOptions options)
    : landmarks_(std::move(landmarks)), options_(options) {}

void LeakWatch::begin() {
    start_ = ProcessCensus::take(landmarks_);
    if (start_.application == 0) {
        throw std::runtime_error("the application is not running under the soak program");
    }
    // Direct children that exist now have owners who wait for them. Reaping one here would take
    // the exit status its owner expects, so `reapOrphans` is told to leave them alone.
    for (const CensusEntry& entry : start_.processes) {
        if (entry.parent == ::getpid()) {
            ownChildren_.push_back(entry.pid);
        }
    }
    places_ = SoakPlaces::of(start_.application);
    previous_ = start_;
}

std::vector<std::string> LeakWatch::processFindings(const ProcessCensus& since, bool servicesMayStart) {
    ProcessCensus latest;
    // Ended orphans are reaped before the census is taken, otherwise they would be counted as left
    // unreaped.
    std::vector<std::string> found = settled(options_.processSettleSeconds, [&] {
        reapOrphans(ownChildren_);
        latest = ProcessCensus::take(landmarks_);
        std::vector<std::string> left = leftoverProcesses(since, latest, servicesMayStart);
        // Waits only for what is new, as with files.
        std::erase_if(left, [this](const std::string& line) { return reported_.contains(line); });
        return left;
    });
    // The last sample becomes the baseline with its leftovers included, so the next round looks
    // only for what came after them.
    previous_ = latest;
    return found;
}

std::vector<std::string> LeakWatch::descriptorFindings() {
    const pid_t application = start_.application;
    // An application that has ended would show no descriptors, which is below the limit and would
    // pass as no growth.
    if (!running(application)) {
        return {"the application is no longer running"};
    }
    if (!afterFirst_) {
        // The first round's count, the lowest of a few samples so that a probe's pipe closing just
        // now does not raise it.
        const auto deadline = Clock::now() + std::chrono::duration<double>(firstRoundSampleSeconds);
        baseDescriptors_ = openDescriptors(application);
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(pollInterval);
            std::map<int, std::string> now = openDescriptors(application);
            if (now.size() < baseDescriptors_.size()) {
                baseDescriptors_ = std::move(now);
            }
        }
        lastDescriptors_ = baseDescriptors_.size();
        // With 40 descriptors after the first round and a margin of 4 the limit is 44, so the 45th
        // is the first to count as growth.
        descriptorLimit_ = baseDescriptors_.size() + static_cast<std::size_t>(options_.descriptorMargin);
        return {};
    }
    std::map<int, std::string> open;
    std::vector<std::string> found = settled(options_.descriptorSettleSeconds, [&]() -> std::vector<std::string> {
        open = openDescriptors(application);
        if (open.size() <= descriptorLimit_) {
            return {};
        }
        // Any non-empty answer keeps `settled` waiting; this text is never reported, the full line
        // is built below.
        return {"grown"};
    });
    lastDescriptors_ = open.size();
    if (found.empty()) {
        return {};
    }
    // What the new ones refer to, by the targets the first round did not have as often.
    std::map<std::string, int> base;
    for (const auto& [number, target] : baseDescriptors_) {
        ++base[target];
    }
    std::string named;
    std::size_t listed = 0;
    for (const auto& [number, target] : open) {
        // Matched by target, because descriptor numbers are reused. If the first round had
        // /dev/null twice and it is now open three times, the first two use up the count (2, 1, 0)
        // and the third is named. A pipe or socket carries its own inode number in its target, so
        // one that was merely replaced is named too.
        if (base[target]-- > 0) {
            continue;
        }
        if (listed++ < namedDescriptors) {
            named += (named.empty() ? "" : ", ") + std::to_string(number) + " -> " + target;
        }
    }
    // The growth is measured from the first round even in later reports: 46 open against 40 reads
    // as 6 more. The limit then rises to 46, and the next report needs at least 47.
    const std::string line = "the application holds " + std::to_string(open.size()) + " open descriptors, " +
                             std::to_string(open.size() - baseDescriptors_.size()) +
                             " more than after the first round (margin " + std::to_string(options_.descriptorMargin) +
                             "): " + named;
    // Only further growth is reported again.
    descriptorLimit_ = open.size();
    return {line};
}

std::vector<std::string> LeakWatch::fileFindings() const {
    // Waits only for what is new: a leftover reported in an earlier round stays where it is.
    return settled(options_.fileSettleSeconds, [this] {
        std::vector<std::string> found = stagedLeftovers(places_);
        for (std::string& line : unfinishedJournalEntries(places_.stateDirectory)) {
            found.push_back(std::move(line));
        }
        std::erase_if(found, [this](const std::string& line) { return reported_.contains(line); });
        return found;
    });
}

std::vector<std::string> LeakWatch::unreported(const std::vector<std::string>& findings) {
    std::vector<std::string> fresh;
    for (const std::string& finding : findings) {
        // Findings are compared as whole text. A process line holds the pid, so a second process
        // with the same command is a new finding.
        if (reported_.insert(finding).second) {
            fresh.push_back(finding);
        }
    }
    return fresh;
}

std::vector<std::string> LeakWatch::afterRound(int round) {
    std::vector<std::string> found = processFindings(previous_, round == 1);
    // Must run before `afterFirst_` is set below: while that is empty, this call only records the
    // base count and limit.
    std::vector<std::string> descriptors = descriptorFindings();
    found.insert(found.end(), descriptors.begin(), descriptors.end());
    if (!afterFirst_) {
        afterFirst_ = previous_;
    }
    std::vector<std::string> files = fileFindings();
    found.insert(found.end(), files.begin(), files.end());
    return unreported(found);
}

std::vector<std::string> LeakWatch::atEnd() {
    // Without a completed round the start serves as baseline, starting services are accepted as in
    // round one, and descriptors are skipped because there is no base count to compare with.
    const ProcessCensus since = afterFirst_ ? *afterFirst_ : start_;
    std::vector<std::string> found = processFindings(since, !afterFirst_);
    if (afterFirst_) {
        std::vector<std::string> descriptors = descriptorFindings();
        found.insert(found.end(), descriptors.begin(), descriptors.end());
    }
    std::vector<std::string> files = fileFindings();
    found.insert(found.end(), files.begin(), files.end());
    return unreported(found);
}

} // namespace fenmarl::testing
