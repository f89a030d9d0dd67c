#pragma once

#include <array>
#include <string>
#include <string_view>

namespace fenmarl {

// The ".env" texts a new site starts with. Composer runs without the frameworks' own scripts, so the
// settings those would write come from here.
struct StarterEnvironment {
    // The settings a Laravel site gets, in the order they are written; the template's own lines for
    // these keys are dropped.
    static constexpr std::array<std::string_view, 5> laravelKeys{"APP_KEY", "APP_URL", "CACHE_STORE",
                                                                 "QUEUE_CONNECTION", "SESSION_DRIVER"};

    // A new application key: "base64:" and the standard Base64 of 32 bytes from getrandom (44
    // characters ending in "="). Throws FenmarlError when the system has no random bytes to give.
    static std::string applicationKey();

    // The template's lines (split at every Unicode line break, so CR LF gives an empty line between
    // its two characters) without those that begin exactly with one of `laravelKeys` and "=", joined
    // with "\n", then "\n", then the five settings, one "KEY=value" line each, and a final "\n". The
    // values are written unquoted; `url` is the site's address "http://<host>[:<port>]/".
    static std::string laravel(std::string_view templateText, std::string_view key, std::string_view url);

    // The whole template, then "\n", "app.baseURL = '<url>'" (`url` with one "/" at its end),
    // "\n", "app.indexPage = ''" and "\n".
    static std::string codeIgniter(std::string_view templateText, std::string_view url);
};

} // namespace fenmarl
