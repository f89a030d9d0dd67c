#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The stages this application writes beside a file before it takes its place, and that a process
// killed in between leaves behind: ".fenmarl-works-<UUID>" (any file image's write: preferences, the
// login profile, journal entries, site files), ".fenmarl-works-candidate-<UUID>" (a server block
// under review), ".fenmarl-works-base-<UUID>" (the main file of the staged check) and
// ".fenmarl-works-nginx-<UUID>" (the fresh-install defaults). The UUID is the upper-case text the
// stages are named with; nothing else is one of ours, not even a lower-case or longer name.
bool isReservedStageName(std::string_view name);

// Removes, from each folder (not recursively), the regular single-link files of this user whose name
// is reserved; a link, a folder or another account's file of the same name stays. Only safe while
// nothing that writes stages there runs. A folder that cannot be listed, or a file that cannot be
// removed, is skipped. Returns the paths removed.
std::vector<std::string> removeLeftoverStages(const std::vector<std::string>& folders);

// The UUID text of a removal's aside copy ".fenmarl-works-removal-<UUID>" (the ID of the removal's
// journal entry, upper case as above); none for any other name.
std::optional<std::string> removalCopyIdentifier(std::string_view name);

// Whether the aside copy at a path, with the UUID text of its name, may go.
using RemovalCopyFilter = std::function<bool(const std::string& path, const std::string& id)>;

// Removes, from each folder (not recursively), the aside copies of removals that are regular
// single-link files of this user and that `unneeded` (given the copy's path and its UUID text) lets
// go. Skips as `removeLeftoverStages` does; returns the paths removed.
std::vector<std::string> removeRemovalCopies(const std::vector<std::string>& folders,
                                             const RemovalCopyFilter& unneeded);

} // namespace fenmarl
