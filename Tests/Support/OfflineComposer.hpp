#pragma once

#include <string>

namespace fenmarl::testing {

// Puts an offline Composer in place of the Composer keg's under the Homebrew `prefix`: a PHP script
// that, for create-project, offers only the Laravel starter in `starters` as a path repository with
// Packagist and the network off, and hands every run over to Debian's Composer.
void installOfflineComposer(const std::string& prefix, const std::string& starters);

} // namespace fenmarl::testing
