/*
 * Composes the environment text of new Laravel and CodeIgniter sites from strings alone; reading
 * the template and writing the result is left to the caller. laravel splits the template with
 * lines, drops what setsLaravelKey recognises and appends its own settings, while codeIgniter
 * keeps the template whole and appends two lines. applicationKey makes the random key that is
 * passed to laravel.
 */
#include "FenmarlCore/SiteStarterInstaller/StarterEnvironment.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/types.h>
#include <vector>

namespace fenmarl {

namespace {

constexpr std::size_t keyBytes = 32;

// The length of the line break at `position` in UTF-8 text (LF, VT, FF, CR, NEL, LS, PS), or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t position) {
    // An offset past the end reads as 0, which matches none of the tests below, so a sequence cut
    // off at the end counts as ordinary text.
    const auto byte = [&](std::size_t offset) {
        return position + offset < text.size() ? static_cast<unsigned char>(text[position + offset]) : 0u;
    };
    if (byte(0) >= 0x0a && byte(0) <= 0x0d) {
        return 1;
    }
    if (byte(0) == 0xc2 && byte(1) == 0x85) {
        return 2;
    }
    if (byte(0) == 0xe2 && byte(1) == 0x80 && (byte(2) == 0xa8 || byte(2) == 0xa9)) {
        return 3;
    }
    return 0;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        if (const std::size_t length = lineBreakAt(text, position); length > 0) {
            result.push_back(text.substr(start, position - start));
            position += length;
            start = position;
        } else {
            ++position;
        }
    }
    // This runs even after a closing break: "A\n" gives "A" and an empty line, and empty text
    // gives one empty line. Joining them again therefore keeps the template's final line feed.
    result.push_back(text.substr(start));
    return result;
}

bool setsLaravelKey(std::string_view line) {
    return std::any_of(StarterEnvironment::laravelKeys.begin(), StarterEnvironment::laravelKeys.end(),
                       [&](std::string_view key) {
                           // Requiring "=" right after the key keeps longer names such as
                           // APP_URL_OTHER, and a commented "#APP_KEY=" stays because it does not
                           // start with the key.
                           return line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=';
                       });
}

} // namespace

std::string StarterEnvironment::applicationKey() {
    unsigned char bytes[keyBytes];
    std::size_t filled = 0;
    while (filled < keyBytes) {
        // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so each
        // round continues at filled until all 32 are there.
        const ssize_t got = ::getrandom(bytes + filled, keyBytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FenmarlError("The system could not provide random bytes for the application key.");
        }
        filled += static_cast<std::size_t>(got);
    }
    // Base64 needs 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
    // terminating zero: (32 + 2) / 3 is 11, so the buffer holds 4 * 11 + 1 = 45. The returned
    // length, 44, leaves the zero out.
    unsigned char encoded[4 * ((keyBytes + 2) / 3) + 1];
    const int length = ::EVP_EncodeBlock(encoded, bytes, static_cast<int>(keyBytes));
    return "base64:" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

std::string StarterEnvironment::laravel(std::string_view templateText, std::string_view key, std::string_view url) {
    std::string text;
    bool first = true;
    for (const std::string_view line : lines(templateText)) {
        if (setsLaravelKey(line)) {
            continue;
        }
        // A flag is used because text can still be empty after a first line that is itself empty;
        // testing the text would lose that line's break.
        if (!first) {
            text += '\n';
        }
        text += line;
        first = false;
    }
    // Sorted by key, as `laravelKeys` lists them.
    const std::array<std::string_view, 5> values{key, url, "file", "sync", "file"};
    text += '\n';
    for (std::size_t i = 0; i < laravelKeys.size(); ++i) {
        text += std::string(laravelKeys[i]) + "=" + std::string(values[i]) + "\n";
    }
    return text;
}

std::string StarterEnvironment::codeIgniter(std::string_view templateText, std::string_view url) {
    std::string base(url);
    if (!base.ends_with('/')) {
        base += '/';
    }
    return std::string(templateText) + "\napp.baseURL = '" + base + "'\napp.indexPage = ''\n";
}

} // namespace fenmarl
