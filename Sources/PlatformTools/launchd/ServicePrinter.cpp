#include "ServicePrinter.hpp"

#include "SignalNames.hpp"

#include <sstream>

namespace fenmarl::launchd {

namespace {

std::string escaped(const std::string& value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0f]);
        } else {
            out.push_back(c);
        }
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
    out << "\tlast exit code = " << (job.lastExitCode ? std::to_string(*job.lastExitCode) : "(never exited)") << "\n";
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

} // namespace fenmarl::launchd
