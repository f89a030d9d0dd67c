#include "FenmarlCore/Services/Registration.hpp"

#include "FenmarlCore/Command/OwnedDescriptor.hpp"

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

namespace {

struct PlistFree {
    void operator()(void* node) const { ::plist_free(node); }
};
using OwnedPlist = std::unique_ptr<void, PlistFree>;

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

std::optional<std::string> stringValue(plist_t node) {
    if (node == nullptr || ::plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* text = ::plist_get_string_ptr(node, &length);
    if (text == nullptr) {
        return std::string();
    }
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::string> stringEntry(plist_t dictionary, const char* key) {
    return stringValue(::plist_dict_get_item(dictionary, key));
}

// A non-empty array whose every element is a string.
std::optional<std::vector<std::string>> programArguments(plist_t dictionary) {
    plist_t node = ::plist_dict_get_item(dictionary, "ProgramArguments");
    if (node == nullptr || ::plist_get_node_type(node) != PLIST_ARRAY) {
        return std::nullopt;
    }
    const std::uint32_t size = ::plist_array_get_size(node);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    arguments.reserve(size);
    for (std::uint32_t index = 0; index < size; ++index) {
        std::optional<std::string> argument = stringValue(::plist_array_get_item(node, index));
        if (!argument) {
            return std::nullopt;
        }
        arguments.push_back(std::move(*argument));
    }
    return arguments;
}

// The number of variables of a dictionary of string to string; 0 for anything else, one value of
// another type included.
std::size_t environmentSize(plist_t dictionary) {
    plist_t node = ::plist_dict_get_item(dictionary, "EnvironmentVariables");
    if (node == nullptr || ::plist_get_node_type(node) != PLIST_DICT) {
        return 0;
    }
    plist_dict_iter iterator = nullptr;
    ::plist_dict_new_iter(node, &iterator);
    if (iterator == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    bool allStrings = true;
    while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        ::plist_dict_next_item(node, iterator, &key, &value);
        std::free(key);
        if (value == nullptr) {
            break;
        }
        if (::plist_get_node_type(value) != PLIST_STRING) {
            allStrings = false;
        }
        ++count;
    }
    std::free(iterator);
    return allStrings ? count : 0;
}

// The registration in bytes already read; `file` becomes its `file`.
std::optional<Registration> parse(std::string_view bytes, const std::string& file) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    // A copy ends in a NUL byte, which the XML reader may look for past the given length.
    const std::string copy(bytes);
    plist_t parsed = nullptr;
    ::plist_from_memory(copy.data(), static_cast<std::uint32_t>(copy.size()), &parsed);
    const OwnedPlist root(parsed);
    if (parsed == nullptr || ::plist_get_node_type(parsed) != PLIST_DICT) {
        return std::nullopt;
    }
    std::optional<std::string> label = stringEntry(parsed, "Label");
    std::optional<std::vector<std::string>> args = programArguments(parsed);
    if (!label || !args) {
        return std::nullopt;
    }
    Registration registration{.label = std::move(*label), .file = file, .args = std::move(*args)};
    registration.customEnvironment = environmentSize(parsed) > 0;
    registration.workingDirectory = stringEntry(parsed, "WorkingDirectory");
    for (const char* key : {"StandardOutPath", "StandardErrorPath"}) {
        if (std::optional<std::string> path = stringEntry(parsed, key)) {
            registration.logPaths.push_back(std::move(*path));
        }
    }
    return registration;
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

} // namespace fenmarl
