/*
 * Replaces launchctl with a shell script that replays files, and formats job descriptions for it
 * to print. A print call is looked up by its target, while kickstart, bootstrap, bootout and kill
 * are looked up by the verb alone, whatever their other arguments. The answers folder is the only
 * shared state: answer, reply, flood and hang write into it, and the script reads it on each run
 * and logs there for calls. Text from printedJob is meant to be passed to answer as its output.
 */
#include "Support/ScriptedLaunchctl.hpp"

#include "Support/PropertyListText.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace fenmarl::testing {

namespace {

// Lives at <root>/bin/launchctl; its answers live beside bin.
constexpr const char* launchctlScript = R"sh(
here=$(cd "$(dirname "$0")/.." && pwd)/launchctl-answers
mkdir -p "$here"
printf '%s\n' "$*" >> "$here/calls.log"
case "$1" in
kickstart | bootstrap | bootout | kill)
  reply="$here/verbs/$1"
  [ -d "$reply" ] || exit 0
  cat "$reply/stdout"
  cat "$reply/stderr" >&2
  [ -f "$reply/flood-stdout" ] && head -c "$(cat "$reply/flood-stdout")" /dev/zero | tr '\0' x
  [ -f "$reply/flood-stderr" ] && head -c "$(cat "$reply/flood-stderr")" /dev/zero | tr '\0' x >&2
  exit "$(cat "$reply/status")" ;;
esac
if [ "$1" != print ] || [ $# -ne 2 ]; then
  echo "Unrecognized subcommand: $*" >&2
  exit 64
fi
answer="$here/$2"
if [ ! -d "$answer" ]; then
  printf 'Bad request.\nCould not find service "%s" in domain for port\n' "${2##*/}" >&2
  exit 113
fi
[ -f "$answer/hang" ] && exec sleep 30
cat "$answer/stdout"
cat "$answer/stderr" >&2
exit "$(cat "$answer/status")"
)sh";

} // namespace

// The script finds its answers by going up one level from its own folder, so answers_ names the
// same place only while paths.launchctl sits in a folder directly below paths.root.
ScriptedLaunchctl::ScriptedLaunchctl(const PlatformPaths& paths) : answers_(paths.root + "/launchctl-answers") {
    std::filesystem::create_directories(std::filesystem::path(paths.launchctl).parent_path());
    std::filesystem::create_directories(answers_);
    // writeScript adds the interpreter line, which is why the script text has none of its own.
    writeScript(paths.launchctl, launchctlScript);
}

std::string ScriptedLaunchctl::guiDomain() {
    return "gui/" + std::to_string(::getuid());
}

// Domain and label together form the target of the print call: "gui/501" and "com.example.web"
// answer "print gui/501/com.example.web". A target without a folder gets the could-not-find
// message and status 113.
void ScriptedLaunchctl::answer(const std::string& domain, const std::string& label, const std::string& output,
                               int status, const std::string& error) const {
    const std::string folder = answers_ + "/" + domain + "/" + label;
    writeFileCreatingFolders(folder + "/stdout", output);
    writeFile(folder + "/stderr", error);
    writeFile(folder + "/status", std::to_string(status) + "\n");
}

// Without a reply the four verbs succeed silently with status 0. Any other verb is never looked up
// here and ends with status 64, apart from print.
void ScriptedLaunchctl::reply(const std::string& verb, const std::string& output, int status,
                              const std::string& error) const {
    const std::string folder = answers_ + "/verbs/" + verb;
    writeFileCreatingFolders(folder + "/stdout", output);
    writeFile(folder + "/stderr", error);
    writeFile(folder + "/status", std::to_string(status) + "\n");
}

void ScriptedLaunchctl::flood(const std::string& verb, std::size_t bytes, bool error) const {
    const std::string folder = answers_ + "/verbs/" + verb;
    // Once the verb's folder exists, the script reads stdout, stderr and status from it, so an
    // empty reply is seeded first unless there is one already.
    if (!std::filesystem::exists(folder + "/status")) {
        reply(verb, "");
    }
    writeFile(folder + (error ? "/flood-stderr" : "/flood-stdout"), std::to_string(bytes) + "\n");
}

// The marker is enough on its own, as the script checks it before reading any output. The shell
// then turns into a 30 second sleep by exec, so killing that process leaves no child behind.
void ScriptedLaunchctl::hang(const std::string& domain, const std::string& label) const {
    writeFileCreatingFolders(answers_ + "/" + domain + "/" + label + "/hang", "");
}

// The script logs before it picks an answer, so refused subcommands and unknown targets are listed
// too.
std::vector<std::string> ScriptedLaunchctl::calls() const {
    std::vector<std::string> lines;
    const std::string log = answers_ + "/calls.log";
    if (!std::filesystem::exists(log)) {
        return lines;
    }
    std::istringstream text(readFile(log));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// An unset optional field leaves out its whole line, so a test can describe a job without a pid,
// for instance.
std::string printedJob(const PrintedJob& job) {
    std::string out = job.target + " = {\n";
    if (job.path) {
        out += "\tpath = " + *job.path + "\n";
    }
    out += "\ttype = LaunchAgent\n\tstate = " + job.state + "\n\n";
    if (job.program) {
        out += "\tprogram = " + *job.program + "\n";
    }
    out += "\targuments = {\n";
    for (const std::string& argument : job.arguments) {
        out += "\t\t" + argument + "\n";
    }
    out += "\t}\n\n\tworking directory = /\n\n\tenvironment = {\n";
    for (const auto& [name, value] : job.environment) {
        out += "\t\t" + name + " => " + value + "\n";
    }
    // The domain is the target up to its last slash: "gui/501/com.example.web" gives "gui/501". A
    // target without a slash is used whole.
    out += "\t}\n\n\tdomain = " + job.target.substr(0, job.target.rfind('/')) + "\n\truns = 1\n";
    if (job.pid) {
        out += "\tpid = " + *job.pid + "\n";
    }
    if (job.lastExitCode) {
        out += "\tlast exit code = " + *job.lastExitCode + "\n";
    }
    return out + "\tproperties = runatload\n}\n";
}

} // namespace fenmarl::testing
