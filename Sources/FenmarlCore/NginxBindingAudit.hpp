#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fenmarl::NginxBindingAudit {

// Statements examined over all files and repetitions of one walk; beyond it the check refuses.
inline constexpr int statementLimit = 50'000;
// Files an include chain may hold below the main file.
inline constexpr std::size_t includeChainLimit = 63;

// Audits an `nginx -T` dump of the main file at `configuration`: rebuilds the include tree from the
// dump's file sections (relative includes against the main file's folder, globs matched against the
// reported files), then requires every server block to carry a listen of its own and every listen
// anywhere to name 127.0.0.0/8, [::1] or an absolute Unix socket. Returns when the configuration passes;
// otherwise throws the FenmarlError sentence of the first problem in walk order. Pure.
void requireLocalBindings(std::string_view dump, const std::string& configuration);

} // namespace fenmarl::NginxBindingAudit
