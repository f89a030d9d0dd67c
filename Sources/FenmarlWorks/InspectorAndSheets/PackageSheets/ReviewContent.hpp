#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FenmarlWorks/Model/Review.hpp"

namespace fenmarl {

// The place of a line in a review's details; each review case has its own fixed sequence.
enum class ReviewLineRole {
    sentence,             // what the action does
    versions,             // "<version> → <available>"
    backupNote,           // the upgrade's backup and restart sentence
    transitiveNote,       // the upgrade's dependency and recovery sentence
    reportedDependencies, // the catalog's dependencies of the formula
    plan,                 // the package plan block (its `text` is the formula)
    dependentSites,       // the registered sites that use the installation
    formulas,             // a group's formula names
    excludedNote,         // a group stop leaves out the services sites use
    executable,           // the Terminal choice's executable
    profile,              // the login profile that holds the PATH block
    shellNote,            // how the Terminal choice is checked
    followNote,           // new sessions follow the existing PATH
};

// How a line is set.
enum class ReviewLineStyle { body, headlineDigits, secondary, caption, captionCode, calloutCode, captionWarning };

struct ReviewLine {
    ReviewLineRole role = ReviewLineRole::sentence;
    std::string text;
    ReviewLineStyle style = ReviewLineStyle::body;

    bool operator==(const ReviewLine&) const = default;
};

// What the details read of the model, taken anew whenever it changes.
struct ReviewFacts {
    // The catalog of the last discovery.
    std::vector<CatalogEntry> catalog;
    // The names of the registered sites that use the reviewed installation, in registration order.
    std::vector<std::string> dependentSites;
    // The login profile holding the PATH block; none when the login shell has none.
    std::optional<std::string> profile;
};

// Every role the review's case can show, in the order they stand.
std::vector<ReviewLineRole> reviewLineRoles(const Review& review);
// The lines the review shows now, in that order; a line whose condition fails is left out.
std::vector<ReviewLine> reviewLines(const Review& review, const ReviewFacts& facts);
// The confirm button's text.
std::string reviewActionLabel(const Review& review);
// Whether the sheet offers to accept existing non-loopback Nginx listeners: a start, restart or
// start at login of Nginx, or a group start that holds Nginx.
bool showsBindingsChoice(const Review& review);
// The Nginx configuration file the sheet offers to open next to that choice.
std::optional<std::string> reviewNginxConfiguration(const Review& review);
// The installation whose dependent sites the details name (upgrades and single service actions).
std::optional<Installation> reviewedInstallation(const Review& review);

} // namespace fenmarl
