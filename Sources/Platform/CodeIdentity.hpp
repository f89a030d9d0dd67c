#pragma once

#include "Platform/PeerProcess.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// The code-signature record of an executable: the signing identifier and team stamped into its ELF
// section ".kestrow_signature" at build time (cmake/CodeSignature.cmake). A record proves nothing by
// itself; it counts only from a file that no one but root could have written (see
// `trustedCodeSignature`).
struct CodeSignature {
    std::string identifier;
    std::string team; // empty when the build had no team

    bool operator==(const CodeSignature&) const = default;
};

// The record of the ELF file open at `fd`, whatever its owner: nullopt when the file is not an ELF
// image of this machine's byte order, has no record or more than one, or the record is malformed.
std::optional<CodeSignature> readCodeSignature(int fd);

// The record of the file open at `fd` when the file is trustworthy: a regular file owned by root,
// writable by no one else (no group or other write permission), and not on a file system whose
// owners its user may invent (FUSE). Otherwise nullopt.
std::optional<CodeSignature> trustedCodeSignature(int fd);

// The running program's own trusted record, read from its executable (/proc/self/exe) every time.
std::optional<CodeSignature> ownCodeSignature();

// The trusted record of the peer's executable (/proc/<pid>/exe), and only while the peer is still
// the process the connection's kernel credentials name and runs nothing but trusted code: no tracer,
// no loader variables, no executable mapping of a file another account could have written
// (`runsOnlyTrustedCode`). Needs root.
std::optional<CodeSignature> peerCodeSignature(const PeerProcess& peer);

// A code-signing requirement of the one form both ends build:
//   anchor apple generic and identifier "<identifier>" and certificate leaf[subject.OU] = "<team>"
// "anchor apple generic" stands for the trust rule above.
struct CodeRequirement {
    std::string identifier;
    std::string team;

    bool operator==(const CodeRequirement&) const = default;
};

// The requirement in `text`, or nullopt for any other text (an empty identifier or team included).
std::optional<CodeRequirement> parseCodeRequirement(std::string_view text);

// Whether the peer's executable carries the requirement's identifier and team under the trust rule,
// read through `peerCodeSignature`.
// A requirement text of any other form is never satisfied.
bool peerSatisfiesRequirement(const PeerProcess& peer, std::string_view requirement);

} // namespace fenmarl
