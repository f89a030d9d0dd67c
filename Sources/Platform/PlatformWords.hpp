#pragma once

#include <span>
#include <string>
#include <string_view>

namespace fenmarl {

// A place of the target platform that the application's sentences name, and the name this platform
// gives the same place.
struct PlatformWord {
    std::string_view target;
    std::string_view here;
};

// The one table of those names: on the target platform empty, here Debian's names (the Login Items
// window of the platform layer, the user's certificate database, this computer). A longer name
// comes before a shorter one it holds, so that it is replaced whole.
std::span<const PlatformWord> platformWords();

// `sentence` with every place of the target platform in the table named as this platform names it,
// at word boundaries; the rest of the sentence stays as written. A name replaced at the start of a
// sentence starts with a capital.
std::string onThisPlatform(std::string_view sentence);

// The architecture a user reads for a Homebrew's architecture label. The native Homebrew's label
// "arm64" is the native architecture of the machine, which here is the machine's own ("x86_64" on an
// x86-64 computer); every other label reads as it is.
std::string architectureOnThisPlatform(std::string_view label);

} // namespace fenmarl
