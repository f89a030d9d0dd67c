/*
 * Keeps the supervisor's status as one JSON file and reads process start times from /proc. Reading
 * passes the whole file through a size limit, then the parser, then the structs; writing builds
 * the same layout in reverse and swaps the finished file in by rename. File and JSON errors reach
 * the caller as StatusError, while a start time that cannot be had is simply absent. The functions
 * share no state, so a caller that reads, changes and writes must keep other writers out itself.
 */
#include "StatusStore.hpp"

#include "Descriptor.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace fenmarl::launchd {

namespace {

// Reads errno, so call it directly after the failing call, before anything else can change it.
std::string failure(const std::string& step, const std::string& path) {
    return step + " failed for " + path + ". " + std::strerror(errno);
}

// On success `missing` is left untouched, so callers set it to false first.
std::string readWhole(const std::string& path, bool& missing) {
    // With O_NOFOLLOW a symbolic link at the path fails to open with ELOOP, which throws instead
    // of counting as missing.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        missing = errno == ENOENT;
        if (missing) {
            return {};
        }
        throw StatusError(failure("Open", path));
    }
    std::string bytes;
    char buffer[16384];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw StatusError(failure("Read", path));
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        // Counts the bytes really read, since files under /proc report a size of 0; at most one
        // buffer beyond the limit is ever held.
        if (bytes.size() > maxStatusSize) {
            throw StatusError("The status file " + path + " is larger than " + std::to_string(maxStatusSize) +
                              " bytes.");
        }
    }
}

template <typename T> std::optional<T> optionalMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // A null value counts as absent; a value of the wrong type throws a JSON exception, which
    // readStatus turns into StatusError.
    return it == object.end() || it->is_null() ? std::nullopt : std::optional<T>(it->get<T>());
}

nlohmann::json jobJSON(const JobStatus& job) {
    nlohmann::json object = {{"path", job.path}, {"runs", job.runs}};
    if (job.lastExitCode) {
        object["lastExitCode"] = *job.lastExitCode;
    }
    if (job.lastSignal) {
        object["lastSignal"] = *job.lastSignal;
    }
    if (job.pid) {
        object["pid"] = *job.pid;
    }
    if (job.startTime) {
        object["startTime"] = *job.startTime;
    }
    return object;
}

JobStatus jobFromJSON(const nlohmann::json& object) {
    JobStatus job;
    job.path = object.at("path").get<std::string>();
    job.runs = object.at("runs").get<int>();
    job.lastExitCode = optionalMember<int>(object, "lastExitCode");
    job.lastSignal = optionalMember<int>(object, "lastSignal");
    job.pid = optionalMember<pid_t>(object, "pid");
    job.startTime = optionalMember<unsigned long long>(object, "startTime");
    return job;
}

void writeAll(int fd, const std::string& bytes, const std::string& path) {
    std::size_t done = 0;
    // One write may take only part of the bytes, so each round continues after what has already
    // gone out.
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw StatusError(failure("Write", path));
        }
        done += static_cast<std::size_t>(count);
    }
}

nlohmann::json domainJSON(const DomainStatus& entry) {
    // Starts as an object so that a domain without jobs is stored as {} and not as null.
    nlohmann::json jobs = nlohmann::json::object();
    for (const auto& [label, job] : entry.jobs) {
        jobs[label] = jobJSON(job);
    }
    nlohmann::json document = {{"disabled", entry.disabled}, {"jobs", jobs}};
    // The member is left out when empty, and readStatus accepts its absence.
    if (!entry.requesters.empty()) {
        document["requesters"] = entry.requesters;
    }
    return document;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // For "/status.json" the slash is at 0 and the plain substring would be empty, so the root is
    // named outright; "/a/b" gives "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

SupervisorStatus readStatus(const std::string& path) {
    bool missing = false;
    const std::string bytes = readWhole(path, missing);
    SupervisorStatus status;
    if (missing) {
        return status;
    }
    try {
        const auto document = nlohmann::json::parse(bytes);
        // at() throws when a member is absent, so a file lacking "domains", "disabled" or "jobs"
        // is refused as a whole rather than loaded in part.
        for (const auto& [domain, entry] : document.at("domains").items()) {
            DomainStatus domainStatus;
            for (const auto& label : entry.at("disabled")) {
                domainStatus.disabled.insert(label.get<std::string>());
            }
            for (const auto& [label, job] : entry.at("jobs").items()) {
                domainStatus.jobs[label] = jobFromJSON(job);
            }
            if (const auto requesters = entry.find("requesters"); requesters != entry.end()) {
                for (const auto& [label, uid] : requesters->items()) {
                    domainStatus.requesters[label] = uid.get<uid_t>();
                }
            }
            status.domains[domain] = std::move(domainStatus);
        }
    } catch (const nlohmann::json::exception& error) {
        throw StatusError("The status file " + path + " is not readable: " + error.what());
    }
    return status;
}

std::size_t storedSize(const DomainStatus& domain) {
    // A text that cannot be encoded counts as too large.
    try {
        // Uses the same encoder as writeStatus, so a member added there is counted here too.
        return domainJSON(domain).dump(2).size();
    } catch (const nlohmann::json::exception&) {
        return std::numeric_limits<std::size_t>::max();
    }
}

void writeStatus(const std::string& path, const SupervisorStatus& status) {
    std::string bytes;
    // The full text is built before any file is touched, so a status that cannot be encoded leaves
    // the stored one as it was.
    try {
        nlohmann::json domains = nlohmann::json::object();
        for (const auto& [domain, entry] : status.domains) {
            domains[domain] = domainJSON(entry);
        }
        bytes = nlohmann::json{{"version", 1}, {"domains", domains}}.dump(2) + "\n";
    } catch (const nlohmann::json::exception& error) {
        throw StatusError("The status for " + path + " cannot be encoded: " + error.what());
    }

    const std::string folder = folderOf(path);
    // Staged in the target's own folder because rename cannot cross file systems.
    std::string staged = folder + "/.status-XXXXXX";
    // mkostemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(staged.begin(), staged.end());
    name.push_back('\0');
    Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        throw StatusError(failure("Stage", path));
    }
    staged = name.data();
    // A failure up to and including the rename removes the staged file and leaves the old status
    // in place.
    try {
        writeAll(fd.get(), bytes, staged);
        // Synced before the rename; otherwise a crash could leave the final name pointing at
        // incomplete data.
        if (::fsync(fd.get()) != 0) {
            throw StatusError(failure("Sync", staged));
        }
        if (::rename(staged.c_str(), path.c_str()) != 0) {
            throw StatusError(failure("Replace", path));
        }
    } catch (...) {
        ::unlink(staged.c_str());
        throw;
    }
    // Syncing the folder makes the rename itself durable. The new file is already in place by now,
    // so a failure here is not reported.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) {
        ::fsync(directory.get());
    }
}

std::optional<unsigned long long> processStartTime(pid_t pid) {
    bool missing = false;
    std::string text;
    try {
        text = readWhole("/proc/" + std::to_string(pid) + "/stat", missing);
    } catch (const StatusError&) {
        return std::nullopt;
    }
    // The command name may hold blanks and parentheses; the fields after the last ")" are plain.
    const auto close = text.rfind(')');
    if (missing || close == std::string::npos) {
        return std::nullopt;
    }
    // For "42 (a) b) S 1 ..." the text after the last ")" begins with "S", whatever the name
    // holds.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Field 3 (state) is the first after the name; the start time is field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
    // Accepts the field only if the conversion consumed all of it.
    return end != nullptr && *end == '\0' ? std::optional<unsigned long long>(value) : std::nullopt;
}

} // namespace fenmarl::launchd
