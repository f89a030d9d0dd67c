/*
 * Checks a program path in stages, from its spelling through its resolved form to the file's type,
 * owner and mode, and last its folders. The first failed stage throws LoadError, so returning
 * normally means that each stage passed.
 */
#include "RootOnlyProgram.hpp"

#include "JobDefinition.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace fenmarl::launchd {

void requireRootOnlyProgram(const std::string& program) {
    if (program.empty() || program.front() != '/') {
        throw LoadError("the program \"" + program + "\" is not an absolute path");
    }
    // With a null buffer realpath allocates the result, which must go to free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(program.c_str(), nullptr), &std::free);
    if (!real) {
        throw LoadError("the program " + program + " cannot be resolved: " + std::strerror(errno));
    }
    // Equality also refuses spellings such as "/usr//bin/tool" or "/usr/bin/../bin/tool".
    if (program != real.get()) {
        // The path root would run must be the file examined here, not a link someone may redirect.
        throw LoadError("the program " + program + " is not named by its own path without links (" + real.get() + ")");
    }
    struct stat info {};
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw LoadError("the program " + program + " is not a regular file");
    }
    if (info.st_uid != 0) {
        throw LoadError("the program " + program + " is owned by uid " + std::to_string(info.st_uid) + ", not by root");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw LoadError("the program " + program + " is writable by its group or by other users");
    }
    // For "/tool" the slash is at 0 and substr would give an empty folder, hence "/".
    const auto slash = program.rfind('/');
    requireSafeFolders(slash == 0 ? "/" : program.substr(0, slash), 0);
}

} // namespace fenmarl::launchd
