/*
 * Stands in for brew with a shell script that answers from files below its prefix. The two sides
 * share only that folder: write, serveFixture, serveCatalog, answer and flood put files where the
 * script looks, and calls reads the log the script appends to. The files are read anew on each
 * run, so a test can change an answer between two runs. The runner, provider and Brew handed out
 * all lead to this one script.
 */
#include "Support/ScriptedHomebrew.hpp"

#include <filesystem>
#include <sstream>

namespace fenmarl::testing {

namespace {

// The order of the checks sets which answer wins: the call is logged, then --version, --prefix and
// a trailing --help are settled, then a seeded answer, then the built-in replies. Seeding a call
// of the first three kinds therefore has no effect. A seeded answer is the folder named by the
// whole argument list joined with spaces; a slash in an argument only makes the folder deeper. For
// help, "services list --help" becomes help/services-list.txt.
constexpr const char* brewScript = R"sh(#!/bin/sh
here=$(cd "$(dirname "$0")/.." && pwd)
printf '%s\n' "$*" >> "$here/calls.log"
case "$1" in
--version) echo "Homebrew 4.4.26"; exit 0 ;;
--prefix) echo "$here"; exit 0 ;;
esac
for last; do :; done
if [ "$last" = "--help" ]; then
  topic=$(echo "$*" | sed 's/ --help$//; s/ /-/g')
  exec cat "$here/help/$topic.txt"
fi
answer="$here/answers/$*"
if [ -f "$answer/status" ]; then
  cat "$answer/stdout"
  cat "$answer/stderr" >&2
  [ -f "$answer/flood-stdout" ] && head -c "$(cat "$answer/flood-stdout")" /dev/zero | tr '\0' x
  [ -f "$answer/flood-stderr" ] && head -c "$(cat "$answer/flood-stderr")" /dev/zero | tr '\0' x >&2
  exit "$(cat "$answer/status")"
fi
case "$1 $2 $3" in
"info --json=v2 --installed") exec cat "$here/installed.json" ;;
"info --json=v2 --formula")
  shift 3
  missing=""
  for name; do [ -f "$here/formulae/$name.json" ] || missing="$missing $name"; done
  if [ -n "$missing" ]; then echo "Error: No available formula named$missing." >&2; exit 1; fi
  printf '{"formulae":['
  separator=""
  for name; do printf '%s' "$separator"; cat "$here/formulae/$name.json"; separator=","; done
  printf '],"casks":[]}\n'
  exit 0 ;;
"outdated --json=v2 --formula") exec cat "$here/outdated.json" ;;
"services list --json") exec cat "$here/services.json" ;;
esac
case "$1 $2" in
"services run" | "services stop" | "services start")
  if [ $# -eq 3 ] || { [ $# -eq 4 ] && [ "$4" = --keep ]; }; then
    case "$2" in run) past=ran ;; stop) past=stopped ;; *) past=started ;; esac
    echo "==> Successfully $past \`$3\` (label: homebrew.mxcl.$3)"
    exit 0
  fi ;;
esac
echo "Error: Unknown command: $*" >&2
exit 1
)sh";

std::string fixture(const std::string& name) {
    return std::string(FENMARL_TEST_FIXTURES) + "/Homebrew/" + name;
}

} // namespace

std::string writeExecutable(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, contents);
    // Replaces the whole mode, so the file is executable whatever the umask was.
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
}

void installArchSwitch(const PlatformPaths& paths) {
    std::filesystem::create_directories(std::filesystem::path(paths.arch).parent_path());
    // copy_file throws when the target exists, so this works once per platform root.
    std::filesystem::copy_file(std::string(FENMARL_PLATFORM_TOOLS) + "/arch", paths.arch);
}

// paths_ is built from directory_, which therefore has to stay declared before it in the class.
ScriptedHomebrew::ScriptedHomebrew() : paths_(PlatformPaths::linux(directory_.path())) {
    const HomebrewCandidate& native = paths_.homebrewCandidates.front();
    // Must be set before the first write() below, which puts every file under prefix_.
    prefix_ = native.prefix;
    std::filesystem::create_directories(directory_ / "home");
    installArchSwitch(paths_);
    writeExecutable(native.brew, brewScript);
    write("help/info.txt", "Usage: brew info [options] [formula|cask ...]\n  --json  Print a JSON representation.\n");
    write("help/outdated.txt", "Usage: brew outdated [options]\n  --json  Print output in JSON format.\n");
    write("help/services-list.txt", "Usage: brew services list (--json) (--debug)\n");
}

CommandRunner ScriptedHomebrew::runner() const {
    return CommandRunner(directory_ / "home", paths_);
}

// Each call builds a new provider with a runner of its own; their brew runs still end up in the
// same log.
HomebrewProvider ScriptedHomebrew::provider(std::optional<std::string> cache) const {
    return HomebrewProvider(runner(), std::move(cache));
}

Brew ScriptedHomebrew::brew() const {
    const HomebrewCandidate& native = paths_.homebrewCandidates.front();
    return Brew{native.brew, native.prefix, native.architecture};
}

// Changes files but no members, so a const fixture can be seeded too.
void ScriptedHomebrew::write(const std::string& relative, const std::string& contents) const {
    const std::string path = prefix_ + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, contents);
}

void ScriptedHomebrew::serveFixture(const std::string& name, const std::string& relative) const {
    write(relative, readFile(fixture(name)));
}

void ScriptedHomebrew::serveCatalog(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        serveFixture("catalog/" + name + ".json", "formulae/" + name + ".json");
    }
}

// The script recognises a seeded answer by its status file and then reads both output files, so
// all three are written even when the texts are empty. The call has to match the logged form
// exactly: "services stop nginx" does not cover "services stop nginx --keep".
void ScriptedHomebrew::answer(const std::string& call, const std::string& output, int status,
                              const std::string& error) const {
    const std::string folder = "answers/" + call;
    write(folder + "/stdout", output);
    write(folder + "/stderr", error);
    write(folder + "/status", std::to_string(status) + "\n");
}

void ScriptedHomebrew::flood(const std::string& call, std::size_t bytes, bool error) const {
    const std::string folder = "answers/" + call;
    // Without a status file the script would pass over the folder and never reach the flood. An
    // answer seeded earlier is kept, and the flood follows its text.
    if (!std::filesystem::exists(prefix_ + "/" + folder + "/status")) {
        answer(call, "");
    }
    write(folder + (error ? "/flood-stderr" : "/flood-stdout"), std::to_string(bytes) + "\n");
}

// No log file means brew has not been run, which gives an empty list. Arguments are joined with
// single spaces, so one argument "a b" looks the same as two, and an argument holding a line break
// would show up as several calls.
std::vector<std::string> ScriptedHomebrew::calls() const {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(prefix_ + "/calls.log")) {
        return lines;
    }
    std::istringstream log(readFile(prefix_ + "/calls.log"));
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace fenmarl::testing
