#pragma once

#include <functional>

namespace fenmarl {

// The decisive steps of a configuration transaction, in the order they run. A transaction announces
// each one to its observer just before it runs it; a step that does not apply (no previous file to back
// up, no reload action, no certificate material, no previous address) is not announced.
enum class TransactionStep {
    backup,           // the copy of the replaced file in the state directory's "Backups"
    journalPrepared,  // the first save of the journal entry
    replace,          // the site's file replaced by the candidate
    snapshot,         // the installed file read back
    validateLive,     // `nginx -t` of the live configuration
    reload,           // the caller's reload action
    waitForReload,    // until the reloaded Nginx answers the site's health location
    waitForTLSReload, // until the TLS listener answers with the site's certificate
    waitForRemoval,   // until the old address stops answering
    journalApplied,   // the save of the success state (reloaded, or syntax checked with the service stopped)
    commit,           // the caller's commit action
    restoreCheck,     // the live file still holds what the transaction wrote
    restoreWrite,     // the previous file written back, or the new one removed
    restoreValidate,  // `nginx -t` of the restored configuration
    restoreReload,    // the caller's reload action again
    restoreWait,      // until the old address answers again
};

// Sees every step of every transaction of a configuration service, just before it runs. A test seam
// for fault injection: an exception it throws counts as the failure of that step. Production code
// never sets one.
using TransactionObserver = std::function<void(TransactionStep)>;

} // namespace fenmarl
