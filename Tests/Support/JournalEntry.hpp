#pragma once

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"

namespace fenmarl::testing {

// An open entry of a replacement of some site's block under "/srv/nginx", as a change writes it before
// it applies, with a fresh id: for the journal's own tests, which never touch the files it names.
ConfigurationRecovery openReplacementEntry();

} // namespace fenmarl::testing
