#pragma once

#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Uuid.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// The plain-text parts of applying a site's server block (`ProjectConfiguration::apply`, defined in
// Configuration/ApplyTransaction.cpp).

// A candidate may hold at most this many bytes less one.
inline constexpr std::size_t candidateSizeLimit = 500'000;

// The candidate begins with the site's ownership marker line "# Fenmarl Works project <ID>" and its line
// feed, and is smaller than `candidateSizeLimit`; else throws "Keep the project ownership marker on line 1
// and the file under 500 KB.".
void requireOwnedCandidate(std::string_view candidate, const Project& project);

// The journal description: "Change HTTP port from <old> to <new>." for a port change, else the draft's
// "Create …" or "Replace the project-owned server block.".
std::string applyDescription(const ConfigurationDraft& draft, const std::optional<Project>& previousAddress);

// "<failure> Restored previous configuration. Journal <ID>.".
std::string restoredMessage(std::string_view failure, const Uuid& entry);

// The journal state of a restore that failed: "Recovery requires attention. <restore failure>".
std::string attentionState(std::string_view restoreFailure);

// "<failure> Recovery requires attention. <restore failure> Journal <ID>.": both failures are whole
// sentences with their own periods.
std::string attentionMessage(std::string_view failure, std::string_view restoreFailure, const Uuid& entry);

} // namespace fenmarl
