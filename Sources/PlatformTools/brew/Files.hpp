#pragma once

#include <string>
#include <vector>

namespace fenmarl::brewtool {

// Small file helpers. Every descriptor is opened close-on-exec, so the programs that install
// steps start never inherit one. Failures throw ToolError naming the step and the path.

std::string readTextFile(const std::string& path);
// Creates or truncates the file with `mode`.
void writeTextFile(const std::string& path, const std::string& contents, unsigned mode = 0644);
// Writes the file only when nothing exists at the path yet; returns whether it wrote.
bool writeTextFileIfAbsent(const std::string& path, const std::string& contents, unsigned mode = 0644);
void copyFile(const std::string& from, const std::string& to, unsigned mode = 0644);
void makeDirectories(const std::string& path);
// Replaces whatever link or file is at `path` with a symbolic link holding `target`.
void replaceSymlink(const std::string& target, const std::string& path);

bool exists(const std::string& path);           // follows links
bool entryExists(const std::string& path);      // does not follow a final link
bool isExecutableFile(const std::string& path); // a regular file the current user may execute
std::string readLink(const std::string& path);  // empty when not a link
// Names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> listDirectory(const std::string& path);

std::string parentOf(const std::string& path);
std::string baseName(const std::string& path);
// The path of `to` written relative to the folder `fromDirectory` (both absolute, lexical).
std::string relativePath(const std::string& to, const std::string& fromDirectory);

} // namespace fenmarl::brewtool
