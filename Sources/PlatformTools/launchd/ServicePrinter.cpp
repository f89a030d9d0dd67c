#include "ServicePrinter.hpp"

#include "SignalNames.hpp"

#include <sstream>

namespace fenmarl::launchd {

namespace {

void appendHex(std::string& out, const char* prefix, char32_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(hex[(value >> shift) & 0x0f]);
    }
}

// Characters that show nothing of themselves but change how the text around them reads: the
// bidirectional marks, embeddings, overrides and isolates, and the zero-width and invisible ones.
bool formatCharacter(char32_t codePoint) {
    return codePoint == 0x00ad || codePoint == 0x061c || codePoint == 0x180e ||
           (codePoint >= 0x200b && codePoint <= 0x200f) || (codePoint >= 0x202a && codePoint <= 0x202e) ||
           (codePoint >= 0x2060 && codePoint <= 0x206f) || codePoint == 0xfeff;
}

// A printed value stays on its line and reads as it is whatever a property list held: every
// character that some reader takes as a line break or a control is written as an escape (C0, DEL,
// C1, the Unicode line and paragraph separators), and so is every format character (a right-to-left
// override would turn a folder name around), every byte that is not part of well-formed UTF-8, and
// the backslash itself, so that no value can spell an escape it does not hold.
std::string escaped(const std::string& value) {
    std::string out;
    for (std::size_t at = 0; at < value.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8SequenceAt(value, at, codePoint);
        if (length == 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(value[at]), 2);
            ++at;
            continue;
        }
        if (codePoint == '\\') {
            out += "\\\\";
        } else if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint < 0x20 || codePoint == 0x7f) {
            appendHex(out, "\\x", codePoint, 2);
        } else if ((codePoint >= 0x80 && codePoint <= 0x9f) || codePoint == 0x2028 || codePoint == 0x2029 ||
                   formatCharacter(codePoint)) {
            appendHex(out, "\\u", codePoint, 4);
        } else {
            out.append(value, at, length);
        }
        at += length;
    }
    return out;
}

void optionalLine(std::ostringstream& out, const char* name, const std::optional<std::string>& value) {
    if (value) {
        out << "\t" << name << " = " << escaped(*value) << "\n";
    }
}

void block(std::ostringstream& out, const char* name, const std::vector<std::string>& lines) {
    out << "\t" << name << " = {\n";
    for (const auto& line : lines) {
        out << "\t\t" << line << "\n";
    }
    out << "\t}\n\n";
}

std::string properties(const JobDefinition& definition) {
    std::string text;
    auto add = [&](bool on, const char* name) {
        if (on) {
            text += (text.empty() ? "" : " | ") + std::string(name);
        }
    };
    add(definition.runAtLoad, "runatload");
    add(definition.keepAlive.any(), "keepalive");
    add(!definition.sockets.empty(), "sockets");
    return text.empty() ? "(none)" : text;
}

} // namespace

std::string printService(const Job& job, const std::string& userName) {
    const JobDefinition& definition = job.definition;
    std::ostringstream out;
    out << job.target().text() << " = {\n";
    out << "\tpath = " << escaped(definition.path) << "\n";
    out << "\ttype = " << (job.domain.kind == DomainKind::system ? "LaunchDaemon" : "LaunchAgent") << "\n";
    out << "\tstate = " << displayText(job.phase) << "\n\n";

    out << "\tprogram = " << escaped(definition.executable()) << "\n";
    std::vector<std::string> arguments;
    for (const auto& argument : definition.argumentVector()) {
        arguments.push_back(escaped(argument));
    }
    block(out, "arguments", arguments);

    out << "\tworking directory = " << escaped(definition.workingDirectory.value_or("/")) << "\n";
    optionalLine(out, "stdout path", definition.standardOutPath);
    optionalLine(out, "stderr path", definition.standardErrorPath);
    out << "\n";

    std::vector<std::string> environment;
    for (const auto& [name, value] : definition.environment) {
        environment.push_back(escaped(name) + " => " + escaped(value));
    }
    block(out, "environment", environment);

    out << "\tdomain = " << job.domain.text() << "\n";
    out << "\tusername = " << escaped(userName) << "\n";
    out << "\truns = " << job.runs << "\n";
    if (job.hasProcess()) {
        out << "\tpid = " << job.pid << "\n";
    }
    // The latest run's outcome only: one ended by a signal has no exit code to show.
    const std::string exitCode = job.lastSignal     ? std::string("(ended by a signal)")
                                 : job.lastExitCode ? std::to_string(*job.lastExitCode)
                                                    : std::string("(never exited)");
    out << "\tlast exit code = " << exitCode << "\n";
    if (job.lastSignal) {
        out << "\tlast terminating signal = " << signalDescription(*job.lastSignal) << "\n";
    }
    out << "\tproperties = " << properties(definition) << "\n";

    if (!job.sockets.empty()) {
        std::vector<std::string> sockets;
        for (std::size_t i = 0; i < job.sockets.size(); ++i) {
            sockets.push_back("\"" + job.sockets[i].name + "\" = " + rawValue(job.sockets[i].type) + " " +
                              job.sockets[i].address + " (descriptor " + std::to_string(3 + i) + ")");
        }
        out << "\n";
        block(out, "sockets", sockets);
    }
    if (!definition.machServices.empty()) {
        std::vector<std::string> services;
        for (const auto& name : definition.machServices) {
            services.push_back("\"" + escaped(name) + "\"");
        }
        if (job.sockets.empty()) {
            out << "\n";
        }
        block(out, "endpoints", services);
    }
    out << "}\n";
    return out.str();
}

std::string printAwaitingApproval(const JobDefinition& definition, const std::string& digest, const std::string& filer,
                                  const std::string& filing) {
    std::ostringstream out;
    out << "system/" << definition.label << " = {\n";
    out << "\tstate = awaiting approval\n";
    out << "\tprogram = " << escaped(definition.executable()) << "\n";
    out << "\targuments = {\n";
    for (const auto& argument : definition.argumentVector()) {
        out << "\t\t" << escaped(argument) << "\n";
    }
    out << "\t}\n";
    out << "\tusername = " << escaped(definition.userName.value_or("root")) << "\n";
    out << "\tfiled by = " << escaped(filer) << "\n";
    out << "\tfiling = " << escaped(filing) << "\n";
    out << "\tdigest = " << escaped(digest) << "\n";
    out << "}\n";
    return out.str();
}

} // namespace fenmarl::launchd
