#pragma once

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <optional>
#include <string>

namespace fenmarl {

// The first path a recovery of `entry` would write, restore, move, read back or delete that lies outside
// the folders its change may touch; none when every one is inside. The site file and a removal's aside
// copy must be files (or absent) right in the "servers" folder beside the Nginx main file, which must
// itself be reached without a link and lie in the installation's writable root; the aside copy must carry
// the entry's own name ".fenmarl-works-removal-<ID>", the site file the registered site's own
// "fenmarl-works-<id>.conf" where the entry names its site; the backup must be a file right in the state
// folder's "Backups". A link, "..", "." or another folder anywhere in them puts them outside.
std::optional<std::string> pathOutsideChange(const ConfigurationRecovery& entry, const NginxContext& nginx,
                                             const StateStore& store);

} // namespace fenmarl
