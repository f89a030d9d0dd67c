/*
 * Turns Homebrew's dry run and the lists of requested or installed packages into the sentences of
 * the setup sheet. The functions are independent of each other and keep no state: each result
 * depends on the arguments alone. Where there is nothing to say, the notes return no value and the
 * start hint an empty string, so the caller can hide the line. Which requested entries count as
 * installed is decided by SetupSelection::installed, so these texts agree with the selection page.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPlanText.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupSelection.hpp"

namespace fenmarl {
namespace {

constexpr std::array<std::string_view, 3> downloadPrefixes{"==> Downloading ", "==> Fetching downloads for ",
                                                           "Already downloaded: "};

// The prefix must stand at the very start of the line and match in case; an indented line is kept.
bool isDownloadLine(std::string_view line) {
    return std::ranges::any_of(downloadPrefixes, [&](std::string_view prefix) { return line.starts_with(prefix); });
}

// Spelled out so that the result does not depend on the locale, and bytes above 127, which may be
// negative as char, need no cast as they would for std::isspace.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// Splits at line feeds, drops the download lines and joins the rest again. "==> Downloading
// x\nnginx\n" gives the lines "==> Downloading x", "nginx" and "", which become "nginx\n" and,
// once trimmed, "nginx".
std::string summarizedPlan(const std::string& output) {
    std::string kept;
    std::size_t start = 0;
    bool first = true;
    // Equality is allowed so that the empty piece after a final line feed counts as a line. For
    // that piece end is the size and start becomes size + 1, which ends the loop.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string_view line(output.data() + start, end - start);
        if (!isDownloadLine(line)) {
            if (!first) {
                kept += '\n';
            }
            kept += line;
            first = false;
        }
        start = end + 1;
    }
    const auto begin = std::ranges::find_if_not(kept, isBlank);
    const auto last = std::find_if_not(kept.rbegin(), kept.rend(), isBlank).base();
    // For text that is all blanks, begin is the end of the string and last its beginning. The
    // comparison keeps that reversed pair from being used as a range.
    const std::string trimmed = begin < last ? std::string(begin, last) : std::string();
    return trimmed.empty() ? output : trimmed;
}

// The port is looked at first: when the plan has one, the note speaks of a fresh configuration
// whatever the package list holds. Only a plan without a port but with nginx among its packages
// gets the second sentence.
std::optional<std::string> nginxPlanNote(const PackageInstallPlan& plan) {
    if (plan.nginxHTTPPort) {
        return "Fresh Nginx configuration uses 127.0.0.1:" + std::to_string(*plan.nginxHTTPPort) + ".";
    }
    if (std::ranges::any_of(plan.packages, [](const CatalogEntry& each) { return each.formula == "nginx"; })) {
        return "Setup will keep the existing Nginx configuration.";
    }
    return std::nullopt;
}

std::optional<std::string> alreadyInstalledLine(const Snapshot& snapshot, const std::vector<CatalogEntry>& requested) {
    std::string items;
    for (const CatalogEntry& entry : requested) {
        if (const std::optional<Installation> installation = SetupSelection::installed(snapshot, entry)) {
            // The version is the installed one, which can differ from the one the catalog offers.
            items += (items.empty() ? "" : ", ") + installation->formula + " " + installation->version;
        }
    }
    if (items.empty()) {
        return std::nullopt;
    }
    return "Already installed \u00b7 " + items;
}

namespace {

// "A", "A or B", "A, B, or C".
std::string eitherOf(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) {
            text += names.size() > 2 ? ", " : " ";
        }
        if (index > 0 && index + 1 == names.size()) {
            text += "or ";
        }
        text += names[index];
    }
    return text;
}

// What Services starts for a package whose service the program runs.
std::string servicesTitle(const std::string& formula) {
    if (formula.starts_with("php")) {
        return "PHP-FPM";
    }
    return formula.starts_with("mysql") ? "MySQL" : "Nginx";
}

} // namespace

std::string completionStartHint(const std::vector<Installation>& installed) {
    std::vector<std::string> services;
    std::string others;
    for (const Installation& each : installed) {
        if (ComponentRules::supportsService(each.formula)) {
            const std::string name = servicesTitle(each.formula);
            // Two PHP versions share the title "PHP-FPM", which should be named once.
            if (std::ranges::find(services, name) == services.end()) {
                services.push_back(name);
            }
        } else if (each.component == Component::postgresql) {
            others += " Start PostgreSQL from a site’s Database sheet.";
        } else if (each.component == Component::mariadb || each.component == Component::percona) {
            // Services lists these servers without a Start: brew starts them.
            others +=
                " Start " + title(each.component) + " from a terminal with brew services start " + each.formula + ".";
        }
    }
    // Each sentence in others starts with a space so that it can follow the Services sentence.
    // When there is no such sentence, the space would lead the text, and the last line cuts it
    // off.
    const std::string text = services.empty() ? others : "Open Services to start " + eitherOf(services) + "." + others;
    return text.starts_with(' ') ? text.substr(1) : text;
}

} // namespace fenmarl
