/*
 * Builds a journal entry in memory, filled in as an open, prepared replacement.
 */
#include "Support/JournalEntry.hpp"

namespace fenmarl::testing {

ConfigurationRecovery openReplacementEntry() {
    ConfigurationRecovery made;
    made.id = Uuid::random();
    // The id goes into the file name too, so two entries name different paths.
    made.path = "/srv/nginx/servers/fenmarl-works-" + made.id.text() + ".conf";
    made.basePath = "/srv/nginx/nginx.conf";
    made.description = "Replace the project-owned server block.";
    made.state = "Prepared";
    made.change = JournalChange::apply;
    made.open = true;
    return made;
}

} // namespace fenmarl::testing
