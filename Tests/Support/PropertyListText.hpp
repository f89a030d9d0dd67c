#pragma once

#include <map>
#include <string>
#include <vector>

namespace fenmarl::testing {

// Pieces of XML property lists, for tests that write launchd registrations.
namespace plist {

// `text` with &, < and > escaped.
std::string escaped(const std::string& text);
std::string string(const std::string& text);
std::string strings(const std::vector<std::string>& values);
std::string dictionary(const std::map<std::string, std::string>& values);
// <key>name</key> followed by the value's XML.
std::string entry(const std::string& name, const std::string& value);
// A whole XML property list whose top-level dictionary holds `entries`.
std::string document(const std::string& entries);
// A registration with "Label", "ProgramArguments" and any further `entries`.
std::string registration(const std::string& label, const std::vector<std::string>& arguments,
                         const std::string& entries = "");

} // namespace plist

// Writes `contents` at `path`, creating its parent folders; returns the path.
std::string writeFileCreatingFolders(const std::string& path, const std::string& contents);

} // namespace fenmarl::testing
