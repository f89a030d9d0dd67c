#include "FenmarlCore/Command/SystemErrorText.hpp"

#include <array>
#include <cstring>

namespace fenmarl {

std::string systemErrorText(int code) {
    std::array<char, 256> buffer{};
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    return ::strerror_r(code, buffer.data(), buffer.size());
}

} // namespace fenmarl
