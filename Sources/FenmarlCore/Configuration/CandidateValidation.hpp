#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The checks a candidate server block passes before it goes anywhere near the live configuration.
// ProjectConfiguration is their public face; these take the pieces of a draft and a file snapshot.

// The candidate keeps everything the system relies on: one `server` block and nothing else at file
// level, no include, exactly the site's loopback listeners (plus "127.0.0.1:8443 ssl" when the site has
// certificate `material`), with material its certificate, key and protocol lines,
// the site's names in registration order, every `fastcgi_pass` on `endpoint`, and the health location.
// Everything else is the user's to change. Throws the first failing check's sentence; the tokenizer's
// sentences pass through.
void validateCandidateStructure(std::string_view candidate, const Project& project, std::string_view endpoint,
                                const std::optional<LocalTLSMaterial>& material);

// The main file's text with its one servers include line replaced by "include <quoted path>;" lines
// for `paths` sorted ascending, joined by line feeds (nothing at all for no paths). Only the line that
// was located as the include is replaced, the whole line from its start to its line break: a comment or
// a longer line that merely holds the same text is left as it is. Throws "The active Nginx configuration
// must contain exactly one direct servers/* or servers/*.conf include." when the text does not hold
// exactly one such line, and the quoting sentence for a path that cannot be written.
std::string stagedMainConfiguration(std::string_view text, std::string_view includeLine,
                                    std::vector<std::string> paths);

// Proves what the configuration would be: writes the staged main file ".fenmarl-works-base-<UUID>"
// (mode 0600) beside `basePath` from the snapshot `root`, with the include replaced by the neighbours'
// paths plus the candidate's, runs the Nginx check on it, and removes it again whether or not the check
// passed. Never touches a live file; a failure leaves no staged file.
void validateStagedConfiguration(const CommandRunner& runner, const NginxContext& nginx, const std::string& basePath,
                                 const FileImage& root, std::string_view includeLine,
                                 const std::vector<std::string>& neighbors, const std::optional<std::string>& candidate,
                                 const std::optional<Project>& site);

// `nginx -t -q` with the service's own options on `configuration` (15 s, 2,000,000 bytes per stream),
// judged as "Validate assembled Nginx configuration". With a site, Nginx's messages are also searched
// for another server of one of its names on one of its ports: "Nginx already has a server named <name>
// on port <httpPort>.". The runner's errors pass through.
void validateNginxConfiguration(const CommandRunner& runner, const NginxContext& nginx,
                                const std::string& configuration, const std::optional<Project>& site);

// The first of the site's names (hostname, then aliases) that an Nginx message line reports as a
// conflicting server name on the site's HTTP port, or on 8443 when the site has HTTPS; none otherwise.
std::optional<std::string> conflictingServerName(std::string_view messages, const Project& site);

} // namespace fenmarl
