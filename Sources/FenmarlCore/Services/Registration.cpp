#include "FenmarlCore/Services/Registration.hpp"

#include "FenmarlCore/Command/OwnedDescriptor.hpp"

#include "Platform/PropertyList.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

namespace {

// The whole file, or none when it is not a regular file or holds more than `limit` bytes. Opened without
// blocking so that a FIFO or device placed where a property list belongs cannot stall an inspection.
std::optional<std::string> boundedContents(const std::string& path, std::size_t limit) {
    const OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    // One byte past the limit is enough to know the file is too large.
    while (bytes.size() <= limit) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return std::nullopt;
}

std::optional<std::string> stringEntry(const PropertyList& dictionary, std::string_view key) {
    const PropertyList* entry = dictionary.find(key);
    const std::string* text = entry != nullptr ? entry->string() : nullptr;
    return text != nullptr ? std::optional(*text) : std::nullopt;
}

// A non-empty array whose every element is a string.
std::optional<std::vector<std::string>> programArguments(const PropertyList& dictionary) {
    const PropertyList* entry = dictionary.find("ProgramArguments");
    const PropertyList::Array* items = entry != nullptr ? entry->array() : nullptr;
    if (items == nullptr || items->empty()) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    arguments.reserve(items->size());
    for (const PropertyList& item : *items) {
        const std::string* argument = item.string();
        if (argument == nullptr) {
            return std::nullopt;
        }
        arguments.push_back(*argument);
    }
    return arguments;
}

// Whether "EnvironmentVariables" is a dictionary of string to string with at least one variable; a value
// of another type makes the whole dictionary unreadable.
bool setsEnvironment(const PropertyList& dictionary) {
    const PropertyList* entry = dictionary.find("EnvironmentVariables");
    const PropertyList::Dictionary* variables = entry != nullptr ? entry->dictionary() : nullptr;
    if (variables == nullptr || variables->empty()) {
        return false;
    }
    for (const auto& variable : *variables) {
        if (variable.value.string() == nullptr) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Registration> Registration::read(const std::string& path) {
    // A NUL byte would end the path early and name another file.
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::optional<std::string> bytes = boundedContents(path, sizeLimit);
    if (!bytes) {
        return std::nullopt;
    }
    return parse(*bytes, path);
}

std::optional<Registration> Registration::parse(std::string_view bytes, const std::string& file) {
    if (bytes.size() > sizeLimit) {
        return std::nullopt;
    }
    PropertyListLimits limits;
    limits.bytes = sizeLimit;
    const std::optional<PropertyList> root = readPropertyList(bytes, limits);
    if (!root || root->dictionary() == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> label = stringEntry(*root, "Label");
    std::optional<std::vector<std::string>> args = programArguments(*root);
    if (!label || !args) {
        return std::nullopt;
    }
    Registration registration{.label = std::move(*label), .file = file, .args = std::move(*args)};
    registration.customEnvironment = setsEnvironment(*root);
    registration.workingDirectory = stringEntry(*root, "WorkingDirectory");
    for (const char* key : {"StandardOutPath", "StandardErrorPath"}) {
        if (std::optional<std::string> path = stringEntry(*root, key)) {
            registration.logPaths.push_back(std::move(*path));
        }
    }
    return registration;
}

} // namespace fenmarl
