/*
 * Turns a recorded list of started programs into a plan of what runs after or beside what, and
 * replays that plan to time it. floorPlan resolves each recorded command line to the program
 * behind arch and the keg scripts, labels it, and files it under the transaction or under one of
 * two re-read chains. The label ties the parts together: it groups runs into steps, decides which
 * are checked once, and keys the measured times. replay runs the two re-read chains on threads of
 * their own, waits for both, then runs the transaction; lanes running in parallel add to one map
 * of times behind a mutex.
 */
#include "ApplyFloor.hpp"

#include "Support/HomebrewFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fenmarl::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* transactionChain = "transaction";
// chainOf and the alternation in floorPlan rely on this order, Nginx at 0 and PHP at 1. The names
// must equal the values of FloorSetting's pids, since chainOf returns those as chain names too.
const std::vector<std::string> chainNames{"Nginx", "PHP"};

bool contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The value after `option`, if the arguments hold it.
std::optional<std::string> valueOf(const std::vector<std::string>& arguments, const std::string& option) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    // An option that is the last word has no value and counts as not given.
    return found == arguments.end() || found + 1 == arguments.end() ? std::nullopt : std::optional(*(found + 1));
}

// The runner's base environment with the call's own entries laid over it, as NAME=value words.
// Merging in a map leaves one entry per name, the call's value winning.
std::vector<std::string> environmentOf(const CommandRunner& runner, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> merged = runner.baseEnvironment();
    for (const auto& [name, value] : extra) {
        merged.insert_or_assign(name, value);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// A keg script of the brew stand-in: what the formula table says runs behind it.
struct KegScript {
    std::string kind;    // "nginx", "php", "php-fpm"
    std::string program; // Debian's program
    std::string keg;     // <prefix>/Cellar/<formula>/<version>
    std::string version;
};

// Finds the script by its place under the Cellar once symbolic links are resolved, so a link
// elsewhere in the prefix leads to the same keg. For <prefix>/Cellar/php/8.2.10/bin/php the
// formula is php, the version 8.2.10 and the rest bin/php, which is looked up among the formula's
// wrappers. Gives nothing for a program outside the Cellar or a keg file the table lists no
// wrapper for.
std::optional<KegScript> kegScript(const std::string& executable, const std::string& prefix,
                                   const nlohmann::json& table) {
    std::error_code error;
    const fs::path real = fs::canonical(executable, error);
    const fs::path cellar = fs::canonical(prefix + "/Cellar", error);
    // The second canonical call resets `error`, so this tells of the Cellar alone. An executable
    // that could not be resolved leaves `real` empty; its relative path is then empty as well and
    // is turned away below.
    if (error) {
        return std::nullopt;
    }
    const fs::path inside = real.lexically_relative(cellar);
    auto part = inside.begin();
    if (inside.empty() || *part == "..") {
        return std::nullopt;
    }
    const std::string formula = (part++)->string();
    const std::string version = part == inside.end() ? std::string() : (part++)->string();
    fs::path rest;
    for (; part != inside.end(); ++part) {
        rest /= *part;
    }
    for (const auto& entry : table.at("formulae")) {
        if (entry.value("name", "") != formula || !entry.contains("keg")) {
            continue;
        }
        const auto wrappers = entry["keg"].value("wrappers", nlohmann::json::object());
        if (!wrappers.contains(rest.string())) {
            return std::nullopt;
        }
        const auto& wrapper = wrappers[rest.string()];
        return KegScript{wrapper.value("kind", ""), wrapper.value("program", ""), (cellar / formula / version).string(),
                         version};
    }
    return std::nullopt;
}

// nginx of a keg: Debian's nginx with the keg's prefix, main file and error log unless given; -V alone
// when the build is asked for.
CommandCall nginxBehind(const CommandCall& asked, const KegScript& script, const std::string& prefix) {
    bool prefixGiven = false;
    bool confGiven = false;
    bool logGiven = false;
    bool build = false;
    for (const std::string& argument : asked.arguments) {
        if (argument.size() < 2 || argument[0] != '-') {
            continue;
        }
        // Short flags may be clustered, so each letter is looked at: -tc sets confGiven just as -c
        // does. After a flag that takes a value the rest of the word is that value, and the scan
        // stops, or the V in -c/tmp/V.conf would pass for a request for the build.
        for (const char flag : argument.substr(1)) {
            prefixGiven = prefixGiven || flag == 'p';
            confGiven = confGiven || flag == 'c';
            logGiven = logGiven || flag == 'e';
            build = build || flag == 'V';
            if (flag == 'p' || flag == 'c' || flag == 'e' || flag == 'g' || flag == 's') {
                break;
            }
        }
    }
    CommandCall direct = asked;
    direct.executable = script.program;
    if (build) {
        direct.arguments = {"-V"};
        return direct;
    }
    std::vector<std::string> defaults;
    if (!prefixGiven) {
        defaults.insert(defaults.end(), {"-p", script.keg + "/"});
    }
    if (!confGiven) {
        defaults.insert(defaults.end(), {"-c", prefix + "/etc/nginx/nginx.conf"});
    }
    if (!logGiven) {
        defaults.insert(defaults.end(), {"-e", prefix + "/var/log/nginx/error.log"});
    }
    // The defaults go in front, so the words the caller gave keep their own order behind them.
    direct.arguments.insert(direct.arguments.begin(), defaults.begin(), defaults.end());
    return direct;
}

// php and php-fpm of a keg: Debian's, pointed at the keg's php.ini and conf.d (and php-fpm.conf).
CommandCall phpBehind(const CommandCall& asked, const KegScript& script, const std::string& prefix) {
    const std::string version = script.version;
    // The second dot ends the minor version: in 8.2.10 the dots are at 1 and 3, so substr(0, 3)
    // gives 8.2. Without a second dot find returns npos and the whole version is used.
    const std::size_t minor = version.find('.', version.find('.') + 1);
    const std::string etc = prefix + "/etc/php/" + version.substr(0, minor);
    CommandCall direct = asked;
    direct.executable = script.program;
    // try_emplace leaves a value the call itself set, so the keg's folders are just the fallback.
    direct.environment.try_emplace("PHPRC", etc);
    direct.environment.try_emplace("PHP_INI_SCAN_DIR", etc + "/conf.d");
    // The prefix test on -y covers both spellings, the path as the next word and the path attached
    // to the flag.
    const bool configured = std::any_of(asked.arguments.begin(), asked.arguments.end(), [](const std::string& word) {
        return word.starts_with("-y") || word == "--fpm-config" || word.starts_with("--fpm-config=");
    });
    if (script.kind == "php-fpm" && !configured) {
        direct.arguments.insert(direct.arguments.begin(), {"-y", etc + "/php-fpm.conf"});
    }
    return direct;
}

// The program `asked` starts in the end: arch's program, and behind a keg script Debian's.
CommandCall programBehind(CommandCall asked, const std::string& arch, const std::string& prefix,
                          const nlohmann::json& table) {
    // arch is called with one option before the program, so the program is its second argument and
    // both words are dropped. What follows becomes the program's own arguments, and the result may
    // still be a keg script, which is why that lookup comes after.
    if (asked.executable == arch && asked.arguments.size() >= 2) {
        asked.executable = asked.arguments[1];
        asked.arguments.erase(asked.arguments.begin(), asked.arguments.begin() + 2);
    }
    const std::optional<KegScript> script = kegScript(asked.executable, prefix, table);
    if (!script) {
        return asked;
    }
    return script->kind == "nginx" ? nginxBehind(asked, *script, prefix) : phpBehind(asked, *script, prefix);
}

bool isNginx(const CommandCall& direct) {
    return fs::path(direct.executable).filename() == "nginx";
}

// Decides two things in floorPlan: whether a -c path may be replaced by the staged copy, and
// whether the run belongs to the transaction.
bool checksConfiguration(const CommandCall& direct) {
    return isNginx(direct) && (contains(direct.arguments, "-t") || contains(direct.arguments, "-T"));
}

// The transaction's own programs: the checks of the staged and the live file, the reload signal, the
// health request and a port check that needed lsof.
bool ofTransaction(const CommandCall& direct) {
    // Each test rests on the detail that sets these runs apart from the re-reads' runs of the same
    // program: --resolve for curl, a port attached to -iTCP: for lsof, kill for launchctl.
    // Whatever fails them is filed under a re-read.
    const std::string program = fs::path(direct.executable).filename();
    return checksConfiguration(direct) || (program == "launchctl" && contains(direct.arguments, "kill")) ||
           (program == "curl" && contains(direct.arguments, "--resolve")) ||
           (program == "lsof" && std::any_of(direct.arguments.begin(), direct.arguments.end(),
                                             [](const std::string& word) { return word.starts_with("-iTCP:"); }));
}

// The chain a run of the re-reads belongs to, when its command line says so.
std::optional<std::string> chainOf(const FloorProgram& program, const FloorSetting& setting) {
    // The tests go from the surest to the loosest. An lsof run names a known process id; curl has
    // nothing else to tell it by; the rest is searched for a name in the command line, nginx
    // first, so a line holding both nginx and php counts as Nginx's. An lsof with an unknown id
    // falls through to that search.
    const std::string name = fs::path(program.direct.executable).filename();
    if (name == "lsof") {
        if (const auto pid = valueOf(program.direct.arguments, "-p"); pid && setting.pids.contains(*pid)) {
            return setting.pids.at(*pid);
        }
    }
    if (name == "curl") {
        return chainNames.front(); // the readiness probe of nginx's own server
    }
    const std::string text = program.direct.executable + " " + joined(program.direct.arguments);
    if (text.find("nginx") != std::string::npos) {
        return chainNames[0];
    }
    if (text.find("php") != std::string::npos) {
        return chainNames[1];
    }
    return std::nullopt;
}

// The grouping reads the label's opening words, so these must change together with the wording in
// programLabel.
bool rowsOrInfo(const FloorProgram& program) {
    return program.label.starts_with("brew info") || program.label.starts_with("brew services list");
}

bool isLsof(const FloorProgram& program) {
    return program.label.starts_with("lsof");
}

// One chain's runs in their order, with brew info started beside the service rows (their --help,
// then the list) and consecutive lsof runs started together.
Chain chained(const std::vector<FloorProgram>& runs) {
    // For example, the runs info, services --help, services list, nginx -V, lsof, lsof become
    // [info | --help → list] → nginx -V → [lsof | lsof].
    Chain chain;
    bool rowsPlaced = false;
    for (std::size_t at = 0; at < runs.size(); ++at) {
        const FloorProgram& run = runs[at];
        // The first such run gathers the others of the chain from wherever they stand into one
        // step of two lanes; rowsPlaced makes the loop pass over them when it reaches them.
        if (rowsOrInfo(run)) {
            if (rowsPlaced) {
                continue;
            }
            rowsPlaced = true;
            Lane info;
            Lane rows;
            for (const FloorProgram& each : runs) {
                if (rowsOrInfo(each)) {
                    (each.label.starts_with("brew info") ? info : rows).push_back(each);
                }
            }
            chain.push_back({info, rows});
        } else if (isLsof(run) && !chain.empty() && chain.back().size() > 0 && isLsof(chain.back().front().front())) {
            // The run joins the last step as a lane of its own. Another program in between would
            // have opened a new step, so separated lsof runs stay one after the other.
            chain.back().push_back({run});
        } else {
            chain.push_back({{run}});
        }
    }
    return chain;
}

// A run's status and words, without what differs from run to run of the same program: nginx's build
// line (the keg names its own folders) and the time stamps that open PHP-FPM's lines.
std::string comparableAnswer(const testing::ProgramOutput& output) {
    std::string text;
    std::istringstream lines(output.out + output.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("configure arguments:")) {
            continue;
        }
        // Cuts through the first "] ", so "[time] NOTICE: ready" is compared as "NOTICE: ready".
        if (line.starts_with("[") && line.find("] ") != std::string::npos) {
            line.erase(0, line.find("] ") + 2);
        }
        text += line + "\n";
    }
    // The exit status comes first, so two runs with the same words but different statuses still
    // differ.
    return std::to_string(output.status) + "\n" + text;
}

// A program started directly must answer as its keg script does, or the floor would time another run.
void requireSameAnswer(const FloorProgram& program, const CommandRunner& runner) {
    // Both forms are really run once more here, each with its own environment, so this suits just
    // programs that can be repeated without changing anything; floorPlan keeps the reload signal
    // and brew away from it.
    const std::vector<std::string> environment = environmentOf(runner, program.asked.environment);
    const std::string asked =
        comparableAnswer(testing::runProgram(program.asked.executable, program.asked.arguments, environment));
    const std::string direct = comparableAnswer(testing::runProgram(program.direct.executable, program.direct.arguments,
                                                                    environmentOf(runner, program.direct.environment)));
    if (asked != direct) {
        throw std::runtime_error("started directly, " + program.label + " does not answer as its keg script:\n" +
                                 asked + "\n---\n" + direct);
    }
}

double elapsedMilliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One replay's shared state. The references are borrowed from the caller of replay, and several
// threads use the object at once, so `times` may be touched only with the mutex held.
struct Replay {
    FloorWay way;
    const CommandRunner& runner;
    const Reloading& reloading;
    ProgramTimes& times;
    std::mutex mutex;

    void run(const FloorProgram& program) {
        // Only the direct way uses the resolved program; the wrapped way and the runner take the
        // command line as it was asked for.
        const CommandCall& call = way == FloorWay::direct ? program.direct : program.asked;
        const auto once = [&] {
            if (way == FloorWay::runner) {
                runner.run(call.executable, call.arguments, call.environment, std::nullopt, call.timeout, call.limit,
                           nullptr, std::nullopt);
            } else {
                awaitBare(
                    spawnBare(call, runner.paths().defaultWorkingDirectory, environmentOf(runner, call.environment)));
            }
        };
        const auto start = Clock::now();
        // `reloading` is handed the start of the program as a callback, so it can look at the
        // workers before the signal and wait after it, and the measured time includes that wait.
        if (program.reload) {
            reloading(once);
        } else {
            once();
        }
        // Read before the lock is taken, so waiting for another lane's entry does not count as the
        // program's time. Runs with the same label add up, which gives the time per Apply and not
        // per run.
        const double elapsed = elapsedMilliseconds(start);
        const std::lock_guard lock(mutex);
        times[program.label] += elapsed;
    }

    void run(const Lane& lane) {
        for (const FloorProgram& program : lane) {
            run(program);
        }
    }

    double run(const Chain& chain) {
        const auto start = Clock::now();
        for (const FloorStep& step : chain) {
            // A single lane stays on this thread and spares the cost of starting another.
            if (step.size() == 1) {
                run(step.front());
                continue;
            }
            std::vector<std::future<void>> lanes;
            for (const Lane& lane : step) {
                // launch::async makes the lane start now; a deferred one would wait for get and
                // the lanes would run in turn. The reference to `lane` points into the plan, which
                // outlives the step.
                lanes.push_back(std::async(std::launch::async, [this, &lane] { run(lane); }));
            }
            for (auto& lane : lanes) {
                // Waits for the lane and rethrows its failure here. If one throws, the destructors
                // of the remaining futures still wait for their threads, so no lane outlives what
                // it refers to.
                lane.get();
            }
        }
        return elapsedMilliseconds(start);
    }
};

} // namespace

// The label is a key as well as printed text: times are summed by it, the answer check runs once
// for each, and chained groups by it. It therefore drops what varies between runs of the same
// program, such as process ids, the user id and the staged file's path.
std::string programLabel(const CommandCall& direct, const FloorSetting& setting) {
    const std::string program = fs::path(direct.executable).filename();
    const std::vector<std::string>& arguments = direct.arguments;
    if (program == "brew") {
        std::string text = "brew " + joined(arguments);
        // 14 is the length of "homebrew/core/"; the loop removes every occurrence, so "brew info
        // homebrew/core/nginx" becomes "brew info nginx".
        for (std::size_t at = text.find("homebrew/core/"); at != std::string::npos; at = text.find("homebrew/core/")) {
            text.erase(at, 14);
        }
        return text;
    }
    if (program == "launchctl") {
        std::string text = "launchctl " + joined(arguments);
        if (const std::size_t at = text.find("gui/"); at != std::string::npos) {
            // Replaces from "gui/" up to the next slash: gui/501/name becomes gui/<uid>/name.
            // Without a further slash the rest of the text is replaced.
            text.replace(at, text.find('/', at + 4) - at, "gui/<uid>");
        }
        return text;
    }
    if (isNginx(direct)) {
        if (contains(arguments, "-V")) {
            return "nginx -V";
        }
        const std::string flag = contains(arguments, "-T") ? "-T" : "-t";
        // A run without -c counts as one of the live file.
        return "nginx " + flag +
               (valueOf(arguments, "-c").value_or(setting.liveConfiguration) == setting.liveConfiguration
                    ? " of the live file"
                    : " of the staged file");
    }
    // Must come before the test for php, whose prefix php-fpm shares.
    if (program.starts_with("php-fpm")) {
        return "php-fpm -tt";
    }
    if (program.starts_with("php")) {
        return "php " + joined(arguments);
    }
    if (program == "lsof") {
        const auto pid = valueOf(arguments, "-p");
        const std::string owner = pid && setting.pids.contains(*pid) ? " (" + setting.pids.at(*pid) + ")" : "";
        return contains(arguments, "-U") ? "lsof -U" + owner : "lsof -iTCP" + owner;
    }
    if (program == "curl") {
        return contains(arguments, "--resolve") ? "curl of the site's health location" : "curl of Nginx (readiness)";
    }
    return program + " " + joined(arguments);
}

// Takes the runs in the order they were recorded, and that order carries over into each chain. The
// formula table is read from the prefix at every call, and checking the answers starts programs,
// so making a plan takes time and belongs outside a measured stretch.
FloorPlan floorPlan(const std::vector<StartedProgram>& runs, const FloorSetting& setting, const CommandRunner& runner) {
    const nlohmann::json table =
        nlohmann::json::parse(testing::readFile(setting.prefix + "/Library/Homebrew/formulae.json"));
    std::map<std::string, std::vector<FloorProgram>> chains;
    // How often each label has been seen, to split the runs chainOf cannot place: the first goes
    // to chainNames[0 % 2], Nginx, the second to chainNames[1 % 2], PHP, the third to Nginx again.
    // The count also rises for runs that chainOf does place, since the argument of value_or is
    // evaluated either way.
    std::map<std::string, int> sharedSeen;
    std::set<std::string> checked;
    FloorPlan plan;
    for (const StartedProgram& run : runs) {
        CommandCall asked = run.call;
        // The staged file is gone once its transaction ended; the copy stands in for it.
        if (const auto at = std::find(asked.arguments.begin(), asked.arguments.end(), "-c");
            at != asked.arguments.end() && at + 1 != asked.arguments.end() && *(at + 1) != setting.liveConfiguration &&
            checksConfiguration(programBehind(asked, runner.paths().arch, setting.prefix, table))) {
            *(at + 1) = setting.stagedConfiguration;
        }
        FloorProgram program;
        // Resolved after the staged path was put in, so both forms of the command name the copy;
        // and before `asked` is moved away on the next line.
        program.direct = programBehind(asked, runner.paths().arch, setting.prefix, table);
        program.asked = std::move(asked);
        program.label = programLabel(program.direct, setting);
        program.reload =
            fs::path(program.direct.executable).filename() == "launchctl" && contains(program.direct.arguments, "kill");
        // Comparing the executables comes first, so a run that needed no resolving does not use up
        // its label. A label is checked at its first resolved run, and later ones rely on that.
        if (program.direct.executable != program.asked.executable && checked.insert(program.label).second &&
            !program.reload && !program.label.starts_with("brew")) {
            requireSameAnswer(program, runner);
        }
        if (ofTransaction(program.direct)) {
            // A step of one lane with one program, so the transaction's programs run strictly one
            // after the other.
            plan.transaction.push_back({{program}});
            continue;
        }
        // The runs both re-reads make alike (the Homebrew revalidation, the service rows) go to each in turn.
        const std::string chain = chainOf(program, setting).value_or(chainNames[sharedSeen[program.label]++ % 2]);
        chains[chain].push_back(std::move(program));
    }
    for (const std::string& name : chainNames) {
        // An empty chain means the recording missed a re-read, and a floor without it would come
        // out too short.
        if (!chains.contains(name)) {
            throw std::runtime_error("the whole Apply ran nothing for the re-read of " + name);
        }
        plan.rereads.emplace_back(name, chained(chains[name]));
    }
    return plan;
}

// Returns the wall time of the whole replay: with re-reads of 40 and 30 ms side by side and a
// transaction of 20 ms, about 60 ms. `times` is added to, so the caller passes an empty map for
// each replay, while entries of `chains` are overwritten.
double replay(const FloorPlan& plan, FloorWay way, const CommandRunner& runner, const Reloading& reloading,
              ProgramTimes& times, std::map<std::string, double>& chains) {
    Replay replaying{way, runner, reloading, times, {}};
    const auto start = Clock::now();
    std::vector<std::future<double>> rereads;
    for (const auto& [name, chain] : plan.rereads) {
        rereads.push_back(std::async(std::launch::async, [&replaying, &chain] { return replaying.run(chain); }));
    }
    for (std::size_t at = 0; at < rereads.size(); ++at) {
        // The futures stand in the order of plan.rereads, so the index finds the name. Both
        // results are collected before the transaction starts, and `chains` is written from this
        // thread alone, so it needs no lock.
        chains[plan.rereads[at].first] = rereads[at].get();
    }
    chains[transactionChain] = replaying.run(plan.transaction);
    return elapsedMilliseconds(start);
}

} // namespace fenmarl::bench
