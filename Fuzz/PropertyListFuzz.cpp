// Feeds arbitrary bytes to the registration reader and the property-list readers beneath it. Whatever
// the bytes, the answer is a registration or none, never a crash, an abort or a stall; a registration
// has at least one argument, at most two log paths, and the file it was given. Bytes that
// libplistCanReadSafely lets through are also handed to libplist and walked whole, as the launchd
// stand-in does, so a gap in that guard shows up here as libplist's own abort.

#include "FenmarlCore/Services/Registration.hpp"
#include "Platform/PropertyList.hpp"

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void visit(plist_t node) {
    if (::plist_get_node_type(node) == PLIST_ARRAY) {
        for (std::uint32_t index = 0; index < ::plist_array_get_size(node); ++index) {
            visit(::plist_array_get_item(node, index));
        }
    } else if (::plist_get_node_type(node) == PLIST_DICT) {
        plist_dict_iter iterator = nullptr;
        ::plist_dict_new_iter(node, &iterator);
        while (iterator != nullptr) {
            char* key = nullptr;
            plist_t value = nullptr;
            ::plist_dict_next_item(node, iterator, &key, &value);
            std::free(key);
            if (value == nullptr) {
                break;
            }
            visit(value);
        }
        std::free(iterator);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = "fuzz.plist";

    if (const std::optional<fenmarl::Registration> registration = fenmarl::Registration::parse(bytes, file)) {
        require(!registration->args.empty(), "a registration has its program");
        require(registration->logPaths.size() <= 2, "at most two log paths");
        require(registration->file == file, "the file is kept as given");
    }
    // The text reader only runs where libplist finds no XML; reach it for every input too.
    (void)fenmarl::readTextPropertyList(bytes);

    if (size <= fenmarl::Registration::sizeLimit && fenmarl::libplistCanReadSafely(bytes)) {
        plist_t root = nullptr;
        ::plist_from_memory(bytes.c_str(), static_cast<std::uint32_t>(bytes.size()), &root);
        if (root != nullptr) {
            visit(root);
            ::plist_free(root);
        }
    }
    return 0;
}
