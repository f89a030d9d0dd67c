/*
 * Translates a Review into the text and choices of its sheet, without touching any widget. The
 * functions visit or probe the variant in review.action: caseLines writes the text for the chosen
 * case, reviewLines drops the lines that facts couldn't fill, and the others answer single
 * questions such as the button label or the Nginx file. They keep no state and depend only on
 * their arguments. The order in caseLines is the order of the result, and reviewLineRoles repeats
 * it as roles without needing facts, so the two have to change together.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/ReviewContent.hpp"

#include <algorithm>
#include <cctype>
#include <type_traits>

namespace fenmarl {
namespace {

using Role = ReviewLineRole;
using Style = ReviewLineStyle;

// Goes through unsigned char because std::tolower is undefined for most negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowercased(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Tests the text so far rather than an index: nginx and redis give "nginx, redis", an empty list
// gives an empty string, and leading empty items add no separator.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Gives nullopt when no site is listed; caseLines still puts the empty optional in its place and
// reviewLines removes it later. The two helpers below work the same way.
std::optional<ReviewLine> dependentSitesLine(const ReviewFacts& facts) {
    if (facts.dependentSites.empty()) {
        return std::nullopt;
    }
    return ReviewLine{Role::dependentSites, "Registered project dependencies · " + joined(facts.dependentSites),
                      Style::captionWarning};
}

std::optional<ReviewLine> profileLine(const ReviewFacts& facts) {
    if (!facts.profile) {
        return std::nullopt;
    }
    return ReviewLine{Role::profile, *facts.profile, Style::captionCode};
}

// Uses the first catalog entry with this formula. An unknown formula and one without dependencies
// both give nothing, and testing for the end first keeps entry from being dereferenced there.
std::optional<ReviewLine> reportedDependenciesLine(const std::string& formula, const ReviewFacts& facts) {
    const auto entry = std::ranges::find(facts.catalog, formula, &CatalogEntry::formula);
    if (entry == facts.catalog.end() || entry->dependencies.empty()) {
        return std::nullopt;
    }
    return ReviewLine{Role::reportedDependencies, "Reported dependencies · " + joined(entry->dependencies),
                      Style::caption};
}

// The two login actions describe their effect; the remaining actions share one sentence naming the
// formula and its policy.
std::string serviceSentence(const Review::ServiceChange& change) {
    switch (change.action) {
    case ServiceAction::enableLogin:
        return "Homebrew starts the service now and registers it for this user’s next login.";
    case ServiceAction::disableLogin:
        return "Homebrew removes the login registration. An active service returns to on-demand operation.";
    default: {
        const std::optional<Service>& service = change.installation.service;
        // An installation without a service is described as user: redis then reads "Apply this
        // action to redis under its current user policy."
        const std::string policy = service ? lowercased(rawValue(service->policy)) : std::string("user");
        return "Apply this action to " + change.installation.formula + " under its current " + policy + " policy.";
    }
    }
}

using Lines = std::vector<std::optional<ReviewLine>>;

// Lines that depend on facts may come back as nullopt, which lets a case be written as a plain
// list in order; lines that depend on the item itself, such as the executable, are added by an if.
Lines caseLines(const Review& review, const ReviewFacts& facts) {
    // The branch is chosen at compile time for each alternative, since the item types have
    // different members and an ordinary if wouldn't compile.
    return std::visit(
        [&facts](const auto& item) -> Lines {
            using Item = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, Review::Install>) {
                return {ReviewLine{Role::sentence, "Install " + item.entry.formula + " " + item.entry.version +
                                                       " from Homebrew core."}};
            } else if constexpr (std::is_same_v<Item, Review::Upgrade>) {
                // The version line reads like "1.27.0 → 1.27.1". The plan line carries just the
                // formula name as its text, not the plan itself.
                return {
                    ReviewLine{Role::versions, item.installation.version + " → " + item.update.available,
                               Style::headlineDigits},
                    ReviewLine{Role::backupNote,
                               "The app backs up discovered configuration before replacing the formula. If its "
                               "service is running, the app attempts a restart under the same policy and checks "
                               "readiness."},
                    ReviewLine{Role::transitiveNote,
                               "Homebrew may change transitive dependencies. Formula upgrades and configuration "
                               "backups have separate recovery paths.",
                               Style::secondary},
                    reportedDependenciesLine(item.installation.formula, facts),
                    ReviewLine{Role::plan, item.installation.formula},
                    dependentSitesLine(facts),
                };
            } else if constexpr (std::is_same_v<Item, Review::ServiceChange>) {
                return {ReviewLine{Role::sentence, serviceSentence(item)}, dependentSitesLine(facts)};
            } else if constexpr (std::is_same_v<Item, Review::Group>) {
                std::vector<std::string> formulas;
                for (const Installation& installation : item.installations) {
                    formulas.push_back(installation.formula);
                }
                Lines lines{
                    ReviewLine{Role::sentence,
                               "Apply " + lowercased(rawValue(item.action)) + " to these managed user services."},
                    ReviewLine{Role::formulas, joined(formulas), Style::calloutCode},
                };
                // Added for stop alone; any other action leaves the group with its two lines.
                if (item.action == ServiceAction::stop) {
                    lines.push_back(
                        ReviewLine{Role::excludedNote, "Services referenced by registered projects are excluded."});
                }
                return lines;
            } else if constexpr (std::is_same_v<Item, Review::TerminalChoice>) {
                Lines lines{ReviewLine{Role::sentence,
                                       "Prepend the installed formula’s bin directory to your login shell’s PATH."}};
                if (item.installation.executable) {
                    lines.push_back(ReviewLine{Role::executable, *item.installation.executable, Style::captionCode});
                }
                lines.push_back(profileLine(facts));
                lines.push_back(ReviewLine{Role::shellNote,
                                           "The app preserves the surrounding profile and checks a fresh login shell "
                                           "for aliases, functions, and version managers that override PATH.",
                                           Style::secondary});
                return lines;
            } else if constexpr (std::is_same_v<Item, Review::UseTerminalPATH>) {
                // Names one component when the item has one; without it, the sentence covers both
                // PHP and MySQL.
                const std::string sentence =
                    item.component
                        ? "Remove Kestrow’s " + title(*item.component) + " override from your login shell profile."
                        : std::string("Remove Kestrow’s PHP and MySQL overrides from your login shell profile.");
                return {ReviewLine{Role::sentence, sentence},
                        ReviewLine{Role::followNote, "New Terminal sessions will follow your existing PATH."},
                        profileLine(facts)};
            } else {
                // Catches the alternatives not named above, so a new one added to the variant
                // would compile and show this text.
                return {ReviewLine{Role::sentence, "Run brew update to refresh Homebrew and its metadata. "
                                                   "Availability is checked again after the command completes."}};
            }
        },
        review.action);
}

} // namespace

// Lists the roles a case can produce, which may be more than reviewLines returns: a Group lists
// excludedNote though only stop yields it, and an Upgrade lists six but yields four when the facts
// hold neither catalog entries nor dependent sites.
std::vector<ReviewLineRole> reviewLineRoles(const Review& review) {
    return std::visit(
        [](const auto& item) -> std::vector<ReviewLineRole> {
            using Item = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, Review::Upgrade>) {
                return {Role::versions, Role::backupNote,    Role::transitiveNote, Role::reportedDependencies,
                        Role::plan,     Role::dependentSites};
            } else if constexpr (std::is_same_v<Item, Review::ServiceChange>) {
                return {Role::sentence, Role::dependentSites};
            } else if constexpr (std::is_same_v<Item, Review::Group>) {
                return {Role::sentence, Role::formulas, Role::excludedNote};
            } else if constexpr (std::is_same_v<Item, Review::TerminalChoice>) {
                return {Role::sentence, Role::executable, Role::profile, Role::shellNote};
            } else if constexpr (std::is_same_v<Item, Review::UseTerminalPATH>) {
                return {Role::sentence, Role::followNote, Role::profile};
            } else {
                return {Role::sentence};
            }
        },
        review.action);
}

// Keeps the order of caseLines and moves the strings out of its temporary list, which the loop
// keeps alive until it ends.
std::vector<ReviewLine> reviewLines(const Review& review, const ReviewFacts& facts) {
    std::vector<ReviewLine> lines;
    for (std::optional<ReviewLine>& line : caseLines(review, facts)) {
        if (line) {
            lines.push_back(std::move(*line));
        }
    }
    return lines;
}

// A service change uses the raw action value as its label. Install and Group reach the last
// branch, and review is captured because that branch needs its title.
std::string reviewActionLabel(const Review& review) {
    return std::visit(
        [&review](const auto& item) -> std::string {
            using Item = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, Review::Upgrade>) {
                return "Upgrade Formula";
            } else if constexpr (std::is_same_v<Item, Review::ServiceChange>) {
                return rawValue(item.action);
            } else if constexpr (std::is_same_v<Item, Review::TerminalChoice>) {
                return "Update Shell PATH";
            } else if constexpr (std::is_same_v<Item, Review::UseTerminalPATH>) {
                return "Restore Terminal PATH";
            } else if constexpr (std::is_same_v<Item, Review::RefreshMetadata>) {
                return "Refresh Metadata";
            } else {
                return review.title();
            }
        },
        review.action);
}

// A single change counts on Nginx for start, restart or login registration, but a group counts
// only for start, if at least one member is Nginx. Restarting a group with Nginx therefore gives
// false, and so does stopping Nginx alone.
bool showsBindingsChoice(const Review& review) {
    if (const auto* change = std::get_if<Review::ServiceChange>(&review.action)) {
        const ServiceAction action = change->action;
        return change->installation.component == Component::nginx &&
               (action == ServiceAction::start || action == ServiceAction::restart ||
                action == ServiceAction::enableLogin);
    }
    if (const auto* group = std::get_if<Review::Group>(&review.action)) {
        return group->action == ServiceAction::start &&
               std::ranges::any_of(group->installations,
                                   [](const Installation& item) { return item.component == Component::nginx; });
    }
    return false;
}

// The pointer refers to data inside review, so no installation is copied; only the first
// configuration entry is, on return. A group without Nginx or an installation with no
// configuration gives nullopt.
std::optional<std::string> reviewNginxConfiguration(const Review& review) {
    const Installation* nginx = nullptr;
    if (const auto* change = std::get_if<Review::ServiceChange>(&review.action)) {
        nginx = &change->installation;
    } else if (const auto* group = std::get_if<Review::Group>(&review.action)) {
        // Only the first Nginx of the group counts, even when a later one has a file.
        const auto first = std::ranges::find(group->installations, Component::nginx, &Installation::component);
        nginx = first == group->installations.end() ? nullptr : &*first;
    }
    if (nginx == nullptr || nginx->configuration.empty()) {
        return std::nullopt;
    }
    return nginx->configuration.front();
}

// Returns a copy, so the result can outlive review. Only Upgrade and ServiceChange give one;
// TerminalChoice also carries an installation but gives nullopt, as a Group does.
std::optional<Installation> reviewedInstallation(const Review& review) {
    if (const auto* upgrade = std::get_if<Review::Upgrade>(&review.action)) {
        return upgrade->installation;
    }
    if (const auto* change = std::get_if<Review::ServiceChange>(&review.action)) {
        return change->installation;
    }
    return std::nullopt;
}

} // namespace fenmarl
