#pragma once

namespace fenmarl {

// The journal states that the apply transaction, the removal and the recovery at start all write or
// read back, in one place so that the recovery recognises exactly what the transactions wrote.

// Written before anything moves.
inline constexpr const char* preparedState = "Prepared";
// A failure after the change went live was undone completely.
inline constexpr const char* restoredState = "Restored previous configuration";

// The apply transaction's change is proven live, or validated with the service stopped; its commit is next.
inline constexpr const char* appliedReloadedState = "Applied, reloaded and site responded";
inline constexpr const char* appliedStoppedState = "Applied and syntax checked; service was stopped";

// The removal's block is out of the live configuration; the unregistering is next.
inline constexpr const char* removedStoppedState = "Removed and validated the server block with Nginx stopped";
inline constexpr const char* removedRequestedState =
    "Removed the server block, validated Nginx, and requested a reload";
inline constexpr const char* removedVerifiedState = "Removed the server block and verified Nginx stopped serving it";
// A site whose block file was already gone while Nginx still served it at one of its addresses.
inline constexpr const char* removedWithoutBlockState =
    "There was no project-owned server block; reloaded Nginx and verified it stopped serving the site";

// Follows a removal's state, then the path, when its aside copy could not be deleted.
inline constexpr const char* copyRemainsSuffix = ". A recovery copy remains at ";

} // namespace fenmarl
