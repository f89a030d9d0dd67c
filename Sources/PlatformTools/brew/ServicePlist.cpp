/*
 * Builds the launchd property list for a service as one XML string, and derives the label and file
 * name that go with it. servicePlist appends the keys in alphabetical order, taking each from the
 * service block when it is present with the expected type and otherwise leaving it out or writing
 * a fixed default. The small helpers above it do the escaping and indenting, so text taken from
 * the service block passes through escaped before it reaches the document.
 */
#include "ServicePlist.hpp"

namespace fenmarl::brewtool {

namespace {

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again: a<b&c becomes a&lt;b&amp;c. Quotes stay as they are, which is valid because the results
// are used only as element text, not inside attributes.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string key(const std::string& name) {
    return "\t<key>" + escaped(name) + "</key>\n";
}
std::string string(const std::string& value, const char* indent = "\t") {
    return std::string(indent) + "<string>" + escaped(value) + "</string>\n";
}

// A missing entry and one that is not a string both give an empty string, which the callers treat
// as not set.
std::string text(const Json& service, const char* name) {
    const auto it = service.find(name);
    return it != service.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string serviceLabel(const std::string& formula) {
    return "homebrew.mxcl." + formula;
}
std::string servicePlistName(const std::string& formula) {
    return serviceLabel(formula) + ".plist";
}

std::string servicePlist(const std::string& label, const Json& service) {
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                        "<plist version=\"1.0\">\n<dict>\n";
    if (const auto environment = service.find("environment_variables");
        environment != service.end() && environment->is_object() && !environment->empty()) {
        plist += key("EnvironmentVariables") + "\t<dict>\n";
        for (auto it = environment->begin(); it != environment->end(); ++it) {
            plist += "\t\t<key>" + escaped(it.key()) + "</key>\n";
            // A property list environment holds strings, so other JSON values are written as their
            // JSON text: the number 8080 becomes the string 8080.
            plist += string(it->is_string() ? it->get<std::string>() : it->dump(), "\t\t");
        }
        plist += "\t</dict>\n";
    }
    if (const auto keepAlive = service.find("keep_alive"); keepAlive != service.end() && keepAlive->is_object()) {
        // An explicit false is written out; without a boolean here the key is omitted altogether.
        if (const auto always = keepAlive->find("always"); always != keepAlive->end() && always->is_boolean()) {
            plist += key("KeepAlive") + (always->get<bool>() ? "\t<true/>\n" : "\t<false/>\n");
        }
    }
    plist += key("Label") + string(label);
    plist += key("LimitLoadToSessionType") + "\t<array>\n";
    for (const char* session : {"Aqua", "Background", "LoginWindow", "StandardIO", "System"}) {
        plist += string(session, "\t\t");
    }
    plist += "\t</array>\n";
    plist += key("ProgramArguments") + "\t<array>\n";
    // The array element is written even when there is no usable run list, and entries that are not
    // strings are dropped.
    if (const auto run = service.find("run"); run != service.end() && run->is_array()) {
        for (const auto& argument : *run) {
            if (argument.is_string()) {
                plist += string(argument.get<std::string>(), "\t\t");
            }
        }
    }
    plist += "\t</array>\n";
    const std::string runType = text(service, "run_type");
    // A service that names no run type counts as immediate. Any other value, such as interval or
    // cron, leaves RunAtLoad out.
    if (runType.empty() || runType == "immediate") {
        plist += key("RunAtLoad") + "\t<true/>\n";
    }
    if (const auto errors = text(service, "error_log_path"); !errors.empty()) {
        plist += key("StandardErrorPath") + string(errors);
    }
    if (const auto output = text(service, "log_path"); !output.empty()) {
        plist += key("StandardOutPath") + string(output);
    }
    if (const auto directory = text(service, "working_dir"); !directory.empty()) {
        plist += key("WorkingDirectory") + string(directory);
    }
    return plist + "</dict>\n</plist>\n";
}

} // namespace fenmarl::brewtool
