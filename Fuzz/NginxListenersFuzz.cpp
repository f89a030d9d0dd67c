// Compares the Nginx configuration reader with Nginx itself, for the statements the callers decide on:
// `listen`, `server_name` and `include`. Each input goes into an `http` block of a configuration in a
// private prefix, and Nginx reads it:
// - At that level Nginx refuses `listen` and `server_name` ("... directive is not allowed here"), so
//   when Nginx accepts the text the reader must find none of them outside blocks of its own, and when
//   Nginx refuses one of them the reader must find that statement too.
// - `nginx -T` lists every file it opened. Beside the configuration lie a few empty files to include;
//   the files Nginx opened must be exactly those the reader's `include` statements name (a pattern
//   expanded as Nginx expands it), and a file Nginx failed to open must be named by one of them when,
//   staged there with a directive Nginx does not know, it turns out to be an include.
// - With the name of each top-level `listen` and `server_name` the reader finds changed to `index`,
//   Nginx must find none of them left.
// - The reader's statements written back with every word quoted must mean the same to Nginx as the
//   original: the same verdict and the same complaint. A word split or joined where Nginx does not
//   changes what Nginx makes of it.
// - Where the process has a network of its own with nothing but loopback (scripts/fuzz-nginx-listeners
//   gives it one), the text also goes into a `server` block, where `listen` is read in full: host
//   names looked up, every parameter checked. The written-back text must again get the same verdict,
//   and each `listen` the reader finds, added once more as the reader read it, must be "a duplicate
//   listen" of one Nginx read, so both name the same address and port.
// Runs as any user: `nginx -t` only checks, never listens.

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include <fcntl.h>
#include <glob.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using fenmarl::NginxSyntax::Range;
using fenmarl::NginxSyntax::Statement;

const char* const nginxProgram = "/usr/sbin/nginx";
// The files an input may include; empty, so they add no statement of their own.
const char* const stagedIncludes[] = {"a.conf", "b.conf", "sub/c.conf"};
// How many `listen` statements of one input are each proven a duplicate.
constexpr std::size_t listenProofs = 4;

struct Setting {
    std::string prefix; // Nginx's prefix: its pid, logs and temporary folders
    std::string folder; // the configuration's folder, where relative includes start
    bool privateNetwork = false;
};

Setting& setting() {
    static Setting value;
    return value;
}

std::string configurationPath() {
    return setting().folder + "/fuzz.conf";
}

struct Verdict {
    bool accepted = false;
    std::string report; // what Nginx wrote to standard error, its line numbers left out
    std::string dump;   // what it wrote to standard output (`-T`'s copy of every file it read)
};

[[noreturn]] void mismatch(const char* what, const Verdict& verdict) {
    std::fprintf(stderr, "the reader and nginx disagree: %s\nnginx said: %s\n", what, verdict.report.c_str());
    std::abort();
}

std::optional<std::vector<Statement>> readerStatements(std::string_view text) {
    try {
        return fenmarl::NginxSyntax::statements(text);
    } catch (const fenmarl::FenmarlError&) {
        return std::nullopt;
    }
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A line's "2026/01/02 03:04:05 [emerg] 123#123: " opening (what Nginx writes once its own log is
// open) cut to "[emerg] ": the time and process differ from run to run.
std::string withoutTimeAndProcess(const std::string& report) {
    std::string kept;
    for (std::size_t at = 0; at < report.size();) {
        std::size_t end = report.find('\n', at);
        end = end == std::string::npos ? report.size() : end + 1;
        std::string_view line(report.data() + at, end - at);
        const bool stamped = line.size() > 21 && line[4] == '/' && line[7] == '/' && line[10] == ' ' &&
                             line[13] == ':' && line[19] == ' ' && line[20] == '[';
        const std::size_t close = stamped ? line.find("] ", 20) : line.npos;
        const std::size_t process = close != line.npos ? line.find(": ", close) : line.npos;
        if (process != line.npos) {
            kept += line.substr(20, close + 1 - 20);
            line = line.substr(process + 1);
        }
        kept += line;
        at = end;
    }
    return kept;
}

// The report with " in <file>:<line>" cut to " in <file>": text written back has other line numbers.
std::string withoutLineNumbers(std::string report) {
    const std::string file = configurationPath() + ":";
    for (std::size_t at = report.find(file); at != std::string::npos; at = report.find(file, at)) {
        at += file.size() - 1;
        std::size_t end = at + 1;
        while (end < report.size() && report[end] >= '0' && report[end] <= '9') {
            ++end;
        }
        report.erase(at, end - at);
    }
    return report;
}

// `nginx -T` (or `-t`) on the text inside `http { }`, and inside `server { }` in it when `inServer`.
Verdict nginxVerdict(std::string_view text, bool inServer, bool dump) {
    const std::string conf = configurationPath();
    const std::string report = setting().prefix + "/report.txt";
    const std::string output = setting().prefix + "/dump.txt";
    {
        std::ofstream out(conf, std::ios::trunc);
        out << "pid " << setting().prefix << "/nginx.pid;\nerror_log " << setting().prefix
            << "/error.log;\nevents {}\nhttp {\naccess_log off;\n"
            << (inServer ? "server {\n" : "") << text << (inServer ? "\n}" : "") << "\n}\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, dump ? output.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> arguments{nginxProgram, dump ? "-T" : "-t", "-q", "-p", setting().prefix + "/", "-c",
                                       conf};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, nginxProgram, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s\n", nginxProgram);
        std::abort();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, withoutLineNumbers(withoutTimeAndProcess(readAll(report))),
            dump ? readAll(output) : std::string()};
}

// A word in single quotes, so Nginx reads exactly it back: a backslash before a quote or a backslash
// gives that character.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (const char byte : word) {
        if (byte == '\\' || byte == '\'') {
            text += '\\';
        }
        text += byte;
    }
    return text + "'";
}

std::string writtenBack(const Statement& statement) {
    std::string text;
    for (const std::string& word : statement.words) {
        text += (text.empty() ? "" : " ") + quoted(word);
    }
    return text + (statement.block ? " {\n" : ";\n");
}

// The statements as plain text: one a line, every word quoted, blocks closed where the depth drops.
std::string writtenBack(const std::vector<Statement>& statements) {
    std::string text;
    int open = 0;
    for (const Statement& statement : statements) {
        for (; open > statement.depth; --open) {
            text += "}\n";
        }
        text += writtenBack(statement);
        open += statement.block ? 1 : 0;
    }
    for (; open > 0; --open) {
        text += "}\n";
    }
    return text;
}

bool readerFinds(const std::vector<Statement>& statements, std::string_view name) {
    for (const Statement& statement : statements) {
        if (statement.depth == 0 && statement.words.front() == name) {
            return true;
        }
    }
    return false;
}

// Where Nginx looks for an included file: relative to the configuration's folder.
std::string fullName(const std::string& path) {
    return path.starts_with('/') ? path : setting().folder + "/" + path;
}

bool isPattern(const std::string& path) {
    return path.find_first_of("*?[") != std::string::npos;
}

// The files the reader's `include` statements name, a pattern expanded with glob(3) as Nginx does.
std::set<std::string> includedFiles(const std::vector<Statement>& statements) {
    std::set<std::string> files;
    for (const Statement& statement : statements) {
        if (statement.words.front() != "include" || statement.words.size() != 2) {
            continue;
        }
        const std::string name = fullName(statement.words[1]);
        if (!isPattern(name)) {
            files.insert(name);
            continue;
        }
        glob_t found{};
        if (::glob(name.c_str(), 0, nullptr, &found) == 0) {
            for (std::size_t index = 0; index < found.gl_pathc; ++index) {
                files.insert(found.gl_pathv[index]);
            }
        }
        ::globfree(&found);
    }
    return files;
}

// The files `nginx -T` copied out after the configuration itself, from their heading lines.
std::set<std::string> openedFiles(const std::string& dump) {
    static const std::string heading = "# configuration file ";
    std::set<std::string> files;
    for (std::size_t at = 0; at < dump.size();) {
        std::size_t end = dump.find('\n', at);
        end = end == std::string::npos ? dump.size() : end;
        const std::string_view line(dump.data() + at, end - at);
        if (line.starts_with(heading) && line.ends_with(':')) {
            files.insert(std::string(line.substr(heading.size(), line.size() - heading.size() - 1)));
        }
        at = end + 1;
    }
    files.erase(configurationPath());
    return files;
}

// The file of an `open() "<file>" failed` complaint; none in any other report.
std::optional<std::string> unopenedFile(const std::string& report) {
    static const std::string opening = "open() \"";
    const std::size_t start = report.find(opening);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t end = report.find("\" failed", start + opening.size());
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return report.substr(start + opening.size(), end - start - opening.size());
}

const char* const stagedMarker = "kestrow_staged_marker";

// Whether Nginx reads `path` as an included file of the text, and not as a log or any other file a
// directive opens: staged there holding a directive Nginx does not know, an include stops on it (or,
// in a block that reads its own entries, lists the file among those it read). Only a path below the
// configuration's folder without "." or ".." pieces is staged, and it goes again afterwards.
bool nginxIncludes(std::string_view text, const std::string& path) {
    const std::string relative = path.substr(setting().folder.size() + 1);
    if (relative.empty() || relative.ends_with('/') || ("/" + relative + "/").find("/./") != std::string::npos ||
        ("/" + relative + "/").find("/../") != std::string::npos || relative.find("//") != std::string::npos) {
        return false;
    }
    std::vector<std::string> made;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        const std::string folder = setting().folder + "/" + relative.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) == 0) {
            made.push_back(folder);
        }
    }
    bool included = false;
    if (std::ofstream staged(path); staged) {
        staged << stagedMarker << ";\n";
        staged.close();
        const Verdict verdict = nginxVerdict(text, false, true);
        included = verdict.report.find("\"" + std::string(stagedMarker) + "\"") != std::string::npos ||
                   openedFiles(verdict.dump).contains(path);
        std::remove(path.c_str());
    }
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        ::rmdir(folder->c_str());
    }
    return included;
}

// The text with the name of each top-level `listen` and `server_name` the reader finds overwritten, in
// its own span, by `index` and spaces: a directive allowed at this level that takes any words. If the
// reader found them all where Nginx does, Nginx finds none left.
std::string renamedListeners(std::string_view text, const std::vector<Statement>& statements) {
    std::string renamed(text);
    for (const Statement& statement : statements) {
        const std::string& name = statement.words.front();
        if (statement.depth != 0 || (name != "listen" && name != "server_name")) {
            continue;
        }
        const Range span = statement.wordRanges.front();
        renamed.replace(span.lowerBound, span.upperBound - span.lowerBound,
                        "index" + std::string(span.upperBound - span.lowerBound - 5, ' '));
    }
    return renamed;
}

void compareAtHTTPLevel(std::string_view text, const std::vector<Statement>& statements) {
    const Verdict verdict = nginxVerdict(text, false, true);
    if (verdict.accepted) {
        for (const Statement& statement : statements) {
            const std::string& name = statement.words.front();
            if (statement.depth == 0 && (name == "listen" || name == "server_name")) {
                mismatch("the reader finds a listen or server_name that nginx does not", verdict);
            }
        }
        if (openedFiles(verdict.dump) != includedFiles(statements)) {
            mismatch("nginx opened other files than the reader's includes name", verdict);
        }
    } else {
        for (const std::string_view name : {"listen", "server_name"}) {
            if (verdict.report.find("\"" + std::string(name) + "\" directive is not allowed here") !=
                    std::string::npos &&
                !readerFinds(statements, name)) {
                mismatch("nginx finds a statement that the reader does not", verdict);
            }
        }
        const std::optional<std::string> unopened = unopenedFile(verdict.report);
        if (unopened && unopened->starts_with(setting().folder + "/") &&
            !includedFiles(statements).contains(*unopened) && nginxIncludes(text, *unopened)) {
            mismatch("nginx tried to include a file that no include of the reader names", verdict);
        }
    }
    const Verdict plain = nginxVerdict(writtenBack(statements), false, false);
    if (plain.accepted != verdict.accepted || plain.report != verdict.report) {
        mismatch("the reader's statements written back mean something else to nginx", verdict);
    }
    if (!verdict.accepted) {
        const Verdict rest = nginxVerdict(renamedListeners(text, statements), false, false);
        for (const std::string_view name : {"listen", "server_name"}) {
            if (rest.report.find("\"" + std::string(name) + "\" directive is not allowed here") != std::string::npos) {
                mismatch("nginx reads a listen or server_name that the reader does not", rest);
            }
        }
    }
}

void compareInAServer(std::string_view text, const std::vector<Statement>& statements) {
    const Verdict verdict = nginxVerdict(text, true, false);
    const Verdict plain = nginxVerdict(writtenBack(statements), true, false);
    if (plain.accepted != verdict.accepted || plain.report != verdict.report) {
        mismatch("the reader's statements written back mean something else to nginx in a server", verdict);
    }
    if (!verdict.accepted) {
        return;
    }
    std::size_t proven = 0;
    for (const Statement& statement : statements) {
        if (statement.depth != 0 || statement.words.front() != "listen" || proven == listenProofs) {
            continue;
        }
        ++proven;
        const Verdict again = nginxVerdict(std::string(text) + "\n" + writtenBack(statement), true, false);
        if (again.accepted || again.report.find("a duplicate listen ") == std::string::npos) {
            mismatch("a listen as the reader reads it is no duplicate of one nginx read", again);
        }
    }
}

// Whether this process's network has no interface but loopback, so a host name Nginx looks up for a
// `listen` reaches no server.
bool onlyLoopback() {
    std::ifstream devices("/proc/net/dev");
    std::string line;
    int interfaces = 0;
    bool others = false;
    while (std::getline(devices, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::size_t start = line.find_first_not_of(' ');
        ++interfaces;
        others = others || line.substr(start, colon - start) != "lo";
    }
    return interfaces > 0 && !others;
}

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* const temporary = std::getenv("TMPDIR");
    std::string folder =
        std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/kestrow-listeners-fuzz-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    setting().prefix = folder;
    setting().folder = folder + "/conf";
    makeFolder(setting().folder);
    makeFolder(setting().folder + "/sub");
    for (const char* name : stagedIncludes) {
        std::ofstream(setting().folder + "/" + name);
    }
    setting().privateNetwork = onlyLoopback();
    if (!setting().privateNetwork) {
        std::fprintf(stderr, "this network has more than loopback: listen statements are not read in a server\n");
    }
    // A text that includes itself makes Nginx open files until none is left: keep that short.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur > 256) {
        files.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A NUL ends the text for Nginx; the reader must refuse nothing it could not see.
    if (size > 4096 || text.find('\0') != std::string_view::npos) {
        return 0;
    }
    const auto statements = readerStatements(text);
    if (!statements) {
        return 0; // the reader refuses what it cannot read safely, whatever Nginx makes of it
    }
    compareAtHTTPLevel(text, *statements);
    if (setting().privateNetwork) {
        compareInAServer(text, *statements);
    }
    return 0;
}
