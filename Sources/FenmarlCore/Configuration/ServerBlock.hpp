#pragma once

#include "FenmarlCore/Models/Sites.hpp"

#include <string>
#include <string_view>

namespace fenmarl {

// The text of a site's server block and the rule for words written into it. ProjectConfiguration
// is the public face of these; the site's identity is checked there, before any of this runs.

// The text as one Nginx double-quoted word (see ProjectConfiguration::quoted). Every Unicode scalar
// is checked, so a "$" that begins a character with combining marks is refused like a bare one.
std::string nginxQuoted(std::string_view text);

// The quoted word of an `include` that takes exactly the file at `path`. Nginx reads an include whose path
// holds "*", "?" or "[" as a glob pattern, and one that matches nothing includes nothing without a word;
// such a path has its pattern characters and backslashes escaped for glob, so that it names only itself.
std::string nginxIncludedFile(std::string_view path);

// The generated server block of the site for the `fastcgi_pass` target `endpoint`, the document root
// canonicalised and quoted, the endpoint quoted. Throws the quoting sentence; nothing else is checked.
std::string siteServerBlock(const Project& project, std::string_view endpoint);

// The target of the first `fastcgi_pass` statement with exactly one value, in file order, when it is
// already what `localFastCGI` makes of it ("unix:" prefix set aside); a differently written target
// ("localhost:9000") is not taken. Throws "The site’s configured PHP-FPM endpoint could not be
// verified." when there is no such statement or its target is not in that form; the tokenizer's
// sentences pass through.
std::string configuredFastCGIEndpoint(std::string_view block);

} // namespace fenmarl
