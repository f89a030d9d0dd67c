#include "FenmarlCore/RuntimeEnvironments.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <sys/stat.h>

namespace fenmarl {

namespace {

using State = DiscoveryActivity::State;

const char* const executablePattern = R"((?m)^executable\s*=\s*(/[^\n]+))";

// A callback that throws must not end the scan.
void report(const DiscoveryProgress& progress, const std::string& target, State state) {
    if (!progress) {
        return;
    }
    try {
        progress(DiscoveryActivity{{DiscoveryCheck::environments, target}, state});
    } catch (...) {
    }
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The interpreter a virtual environment's pyvenv.cfg names, when it names an absolute path that exists;
// otherwise the environment's own bin/python, then bin/python3, when executable.
std::optional<std::string> interpreter(const std::string& environment, const std::string& configuration) {
    if (std::optional<std::string> named = firstMatch(executablePattern, text::decodeUTF8(configuration))) {
        std::string path = text::trimBlanksAndNewlines(*named);
        if (path.starts_with("/") && existsOnDisk(path)) {
            return path;
        }
    }
    return existingBinary(environment, {"bin/python", "bin/python3"});
}

} // namespace

std::string RuntimeEnvironment::id() const {
    return projectID.text() + ":" + path;
}

std::vector<RuntimeEnvironment> RuntimeEnvironments::discover(const std::vector<Project>& projects,
                                                              const DiscoveryProgress& progress) {
    std::vector<RuntimeEnvironment> environments;
    if (projects.empty()) {
        report(progress, "No registered sites", State::skipped);
        return environments;
    }
    for (const Project& project : projects) {
        const std::string root = canonical(project.directory);
        report(progress, root, State::checking);
        try {
            for (RuntimeEnvironment& environment : discover(project, root)) {
                environments.push_back(std::move(environment));
            }
        } catch (...) {
            // Nothing here fails but an allocation; the site then lists no environment.
        }
        report(progress, root, State::checked);
    }
    return environments;
}

std::vector<RuntimeEnvironment> RuntimeEnvironments::discover(const Project& project, const std::string& root) {
    std::vector<RuntimeEnvironment> found;
    for (const char* name : {".venv", "venv"}) {
        const std::string candidate = root + "/" + name;
        if (canonical(candidate) != candidate) {
            continue; // a link, or a path that resolves elsewhere: never followed
        }
        std::optional<FileImage> configuration;
        try {
            configuration = FileImage::read(candidate + "/pyvenv.cfg");
        } catch (...) {
            continue; // linked, not a plain single-link file, oversized or unreadable: not reported
        }
        if (!configuration) {
            continue;
        }
        found.push_back(RuntimeEnvironment{project.id, project.name, Component::python, candidate,
                                           interpreter(candidate, configuration->data)});
    }

    const std::string library = root + "/local/lib/perl5";
    if (canonical(library) != library) {
        return found;
    }
    if (existsOnDisk(root + "/cpanfile") && isDirectory(library)) {
        found.push_back(RuntimeEnvironment{project.id, project.name, Component::perl, library, std::nullopt});
    }
    return found;
}

} // namespace fenmarl
