#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fenmarl {

struct NginxContext;

// The listener of a freshly installed Homebrew Nginx. Its untouched main file has one server block,
// named localhost, listening on 8080 on every address; before anything is served from it that one
// listener is moved to 127.0.0.1 on the port the user chose. Only the untouched default is rewritten,
// and only the address-and-port word of its listen line: anything else is refused with advice to
// review the file, never patched. The package install decides when this runs (once, right after the
// install that created the file).
struct NginxInstallDefaults {
    CommandRunner runner; // runs Nginx for the listener check
    StateStore store;     // receives the backup of the previous contents

    NginxInstallDefaults(CommandRunner runner, StateStore store) : runner(std::move(runner)), store(std::move(store)) {}

    // "<prefix>/etc/nginx/nginx.conf" of the installation when that file does not exist yet (lstat
    // fails with ENOENT); none when it exists or cannot be examined, so that an install over an existing
    // configuration never has it rewritten.
    static std::optional<std::string> freshConfiguration(const Brew& brew);

    // Moves the default listener of the main file at `configuration` to 127.0.0.1:`port`: the port must
    // be one this user can bind; the path must be the context's own configuration, canonical, and inside
    // the context's writable root; the text must be the untouched default (`localCandidate`). The
    // rewritten text is staged beside the file (".fenmarl-works-nginx-<UUID>", 0600) and Nginx, with the
    // service's own options, must find every listener of it on loopback; then the file must still be
    // the one read, its old bytes go to a backup labelled "nginx.conf", and the new text replaces it
    // (owner, group and mode kept). Returns the backup's path, or none when the file already had the
    // wanted listener: then Nginx checks the installed file and nothing is written. The staged copy
    // never survives the call, and before the final replacement the file is untouched. Throws the
    // sentences of `localCandidate`, of the port rule, of the listener check, "The fresh Nginx
    // configuration path could not be verified at <path>." and "The file changed outside Kestrow.
    // Review it again at <path>."; errors of the file reads and writes and of the runner pass through.
    std::optional<std::string> apply(const std::string& configuration, const NginxContext& context,
                                     int port = LocalHTTPPort::nginxDefault) const;

    // The text with its one listen value ("8080" or "127.0.0.1:8080") replaced by "127.0.0.1:<port>",
    // indentation, spacing, semicolon and trailing comment kept; the text itself when it already listens
    // there. Throws "Enter an HTTP port from 1 to 65535." for a port outside that range, the reader's
    // sentences for malformed text, "Review the installed Nginx server block in Config before changing
    // its listeners." unless the file holds exactly one server block, one listen and one server_name
    // "localhost", the latter two directly inside that block, and "Review Nginx’s installed listen
    // directive in Config before changing its address." unless the listen has a default value alone on
    // a line of its own ("listen 8080;" with blanks and an optional comment) and no other line reads so.
    static std::string localCandidate(std::string_view text, int port);
};

} // namespace fenmarl
