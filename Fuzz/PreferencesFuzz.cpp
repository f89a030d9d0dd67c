// Feeds arbitrary bytes to the reader of "preferences.json" and checks what its callers rely on:
// only FenmarlError leaves it, with the reader's own sentence; and preferences it accepts are
// written in the stored format and read back to the very same bytes.

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Persistence/JSONCoding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

using fenmarl::FenmarlError;
using fenmarl::Preferences;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "invariant broken: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::string stored(const Preferences& preferences) {
    try {
        return fenmarl::encodePrettySorted(fenmarl::preferencesToJSON(preferences));
    } catch (const FenmarlError& error) {
        fail("accepted preferences could not be written:", error.message());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Preferences preferences;
    try {
        preferences = fenmarl::preferencesFromBytes(bytes);
    } catch (const FenmarlError& error) {
        if (!error.message().starts_with("The preferences could not be read: ") || !error.message().ends_with(".")) {
            fail("a refusal without the reader's sentence:", error.message());
        }
        return 0;
    } catch (const std::exception& error) {
        fail("an exception other than FenmarlError left the reader:", error.what());
    }

    const std::string first = stored(preferences);
    Preferences again;
    try {
        again = fenmarl::preferencesFromBytes(first);
    } catch (const FenmarlError& error) {
        fail("written preferences could not be read back:", error.message());
    }
    if (stored(again) != first) {
        fail("written preferences read back differently");
    }
    return 0;
}
