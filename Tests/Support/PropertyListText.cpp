/*
 * Builds XML property lists by joining strings from the inside out. Plain text is escaped exactly
 * once, where string or entry takes it in, while the value given to entry and the entries given to
 * document must already be XML and go in unchanged. registration puts the same pieces together for
 * a launchd job.
 */
#include "Support/PropertyListText.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <filesystem>

namespace fenmarl::testing {

namespace plist {

std::string escaped(const std::string& text) {
    std::string out;
    // A single pass over the input, so the ampersand that begins an inserted entity is not escaped
    // again: a&b grows from 3 characters to 7.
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
            out.push_back(c);
        }
    }
    return out;
}

std::string string(const std::string& text) {
    return "<string>" + escaped(text) + "</string>";
}

std::string strings(const std::vector<std::string>& values) {
    std::string out = "<array>";
    for (const std::string& value : values) {
        out += string(value);
    }
    return out + "</array>";
}

std::string dictionary(const std::map<std::string, std::string>& values) {
    std::string out = "<dict>";
    // The map is walked in key order, so the output does not depend on the order of insertion.
    // Each value becomes a string element, whatever it looks like.
    for (const auto& [name, value] : values) {
        out += entry(name, string(value));
    }
    return out + "</dict>";
}

std::string entry(const std::string& name, const std::string& value) {
    return "<key>" + escaped(name) + "</key>" + value + "\n";
}

std::string document(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

std::string registration(const std::string& label, const std::vector<std::string>& arguments,
                         const std::string& entries) {
    // Further entries must come from entry(); they follow the two fixed ones in the same
    // dictionary.
    return document(entry("Label", string(label)) + entry("ProgramArguments", strings(arguments)) + entries);
}

} // namespace plist

std::string writeFileCreatingFolders(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return writeFile(path, contents);
}

} // namespace fenmarl::testing
