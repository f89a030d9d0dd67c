/*
 * Works out what the setup sheet asks for from three stored choices: the ticked tools, the picked
 * formulas and the port text. The queries build on one another: versions sorts a tool's catalog
 * entries, entry picks one of them, requested gathers the picks of the ticked tools, and pending
 * removes those already installed. The Nginx, Apache and all-installed answers rest on these
 * lists. Nothing derived is stored, so each answer fits the snapshot passed in, and calls that are
 * to agree must be given the same snapshot.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/SetupSelection.hpp"

#include <algorithm>
#include <limits>

#include <QString>

namespace fenmarl {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digit run starting at `index`, without its leading zeros, and the index after it.
std::string_view digitRun(std::string_view text, std::size_t& index) {
    const std::size_t start = index;
    while (index < text.size() && isDigit(text[index])) {
        ++index;
    }
    std::string_view run = text.substr(start, index - start);
    // Stops at one digit, so "000" becomes "0" and not an empty run. index has already moved past
    // the zeros.
    while (run.size() > 1 && run.front() == '0') {
        run.remove_prefix(1);
    }
    return run;
}

bool trimmedAtEnds(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

// "8.10" against "8.9": the runs "8" and the dots are equal, then "10" has more digits than "9",
// so the result is 1. "8.04" and "8.4" compare as equal although the texts differ.
int compareVersionText(std::string_view left, std::string_view right) {
    std::size_t l = 0, r = 0;
    while (l < left.size() && r < right.size()) {
        if (isDigit(left[l]) && isDigit(right[r])) {
            const std::string_view a = digitRun(left, l);
            const std::string_view b = digitRun(right, r);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order as text. No conversion to an integer takes place, so a run of any length
            // cannot overflow.
            if (a.size() != b.size()) {
                return a.size() < b.size() ? -1 : 1;
            }
            if (const int order = a.compare(b); order != 0) {
                return order < 0 ? -1 : 1;
            }
            // digitRun has already moved both indexes past their runs; stepping further would skip
            // a character.
            continue;
        }
        if (left[l] != right[r]) {
            // Compared as unsigned so that the order of non-ASCII bytes does not depend on whether
            // char is signed.
            return static_cast<unsigned char>(left[l]) < static_cast<unsigned char>(right[r]) ? -1 : 1;
        }
        ++l;
        ++r;
    }
    // One text is a prefix of the other in value, and the longer one ranks higher: "8.4.2" above
    // "8.4".
    if (l < left.size()) {
        return 1;
    }
    return r < right.size() ? -1 : 0;
}

// Checks only the form of the number, not a port's range: "70000" gives 70000 and "-1" gives -1,
// so callers must test the range themselves. Since 0 also stands for unreadable text, "0" and
// "abc" cannot be told apart.
std::int64_t setupPortNumber(std::string_view text) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    qsizetype start = 0, end = whole.size();
    while (start < end && trimmedAtEnds(whole[start])) {
        ++start;
    }
    while (end > start && trimmedAtEnds(whole[end - 1])) {
        --end;
    }
    const QString number = whole.mid(start, end - start);
    qsizetype index = 0;
    bool negative = false;
    if (index < number.size() && (number[index] == u'+' || number[index] == u'-')) {
        negative = number[index] == u'-';
        ++index;
    }
    if (index == number.size()) {
        return 0;
    }
    // Accumulated as a negative value so that the smallest 64-bit number fits too.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; index < number.size(); ++index) {
        const char16_t c = number[index].unicode();
        if (c < u'0' || c > u'9') {
            return 0;
        }
        const int digit = c - u'0';
        // The division rounds toward zero, which makes this the exact limit for value * 10 -
        // digit. At -922337203685477580 a digit 8 still fits and gives the lowest number; for 9
        // the limit is -922337203685477579, so the text is refused before anything overflows.
        if (value < (lowest + digit) / 10) {
            return 0;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest number has no positive counterpart in 64 bits, so negating it would overflow.
        if (value == lowest) {
            return 0;
        }
        return -value;
    }
    return value;
}

// Unticking leaves formulaChoices alone, so ticking the tool again brings back the version picked
// earlier.
void SetupSelection::setSelected(bool ticked, Component component) {
    if (!ticked) {
        selected.erase(component);
        return;
    }
    if (isMySQLFamily(component)) {
        std::erase_if(selected, [](Component each) { return isMySQLFamily(each); });
    }
    selected.insert(component);
}

void SetupSelection::choose(Component component, const std::string& formula) {
    formulaChoices[component] = formula;
    setSelected(true, component);
}

std::vector<CatalogEntry> SetupSelection::versions(const Snapshot& snapshot, Component component) {
    std::vector<CatalogEntry> entries;
    for (const CatalogEntry& entry : snapshot.catalog) {
        if (entry.component == component) {
            entries.push_back(entry);
        }
    }
    // A deprecated entry comes after every current one, even with a higher version. entry relies
    // on this order when it takes the first match.
    std::stable_sort(entries.begin(), entries.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
        if (a.deprecated != b.deprecated) {
            return !a.deprecated;
        }
        if (a.version != b.version) {
            return compareVersionText(a.version, b.version) > 0;
        }
        return a.formula < b.formula;
    });
    return entries;
}

std::optional<Installation> SetupSelection::installed(const Snapshot& snapshot, const CatalogEntry& entry) {
    for (const Installation& installation : snapshot.installed) {
        // Matches the formula, not the version: an older installed version still counts, so
        // pending does not list it as an upgrade.
        if (installation.brew && installation.brew->architecture == "arm64" && installation.formula == entry.formula) {
            return installation;
        }
    }
    return std::nullopt;
}

std::string SetupSelection::versionTitle(const Snapshot& snapshot, const CatalogEntry& entry) {
    const std::optional<Installation> installation = installed(snapshot, entry);
    std::string title = (installation ? installation->version : entry.version) + " \u00b7 " + entry.formula;
    if (entry.deprecated) {
        title += " \u00b7 Deprecated";
    }
    return title;
}

std::optional<CatalogEntry> SetupSelection::entry(const Snapshot& snapshot, Component component) const {
    const std::vector<CatalogEntry> entries = versions(snapshot, component);
    if (entries.empty()) {
        return std::nullopt;
    }
    // The pick may name a formula that the current catalog no longer has. It then stays stored but
    // is passed over, and the choice falls to the steps below.
    if (const auto choice = formulaChoices.find(component); choice != formulaChoices.end()) {
        const auto chosen = std::ranges::find(entries, choice->second, &CatalogEntry::formula);
        if (chosen != entries.end()) {
            return *chosen;
        }
    }
    // With several versions installed, the first in sorted order wins: the newest that is not
    // deprecated, if there is one.
    for (const CatalogEntry& each : entries) {
        if (installed(snapshot, each)) {
            return each;
        }
    }
    if (component == Component::php) {
        for (const CatalogEntry& each : entries) {
            if (each.formula == "php@8.4" && !each.deprecated) {
                return each;
            }
        }
    }
    return entries.front();
}

std::vector<CatalogEntry> SetupSelection::requested(const Snapshot& snapshot) const {
    std::vector<CatalogEntry> entries;
    // Walks the fixed row order instead of the set, whose order follows the enum values. A ticked
    // tool without a catalog entry is left out silently.
    for (const Component component : components) {
        if (selected.contains(component)) {
            if (std::optional<CatalogEntry> chosen = entry(snapshot, component)) {
                entries.push_back(std::move(*chosen));
            }
        }
    }
    return entries;
}

std::vector<CatalogEntry> SetupSelection::pending(const Snapshot& snapshot) const {
    std::vector<CatalogEntry> entries = requested(snapshot);
    std::erase_if(entries, [&](const CatalogEntry& each) { return installed(snapshot, each).has_value(); });
    return entries;
}

bool SetupSelection::configuringNginx(const Snapshot& snapshot) const {
    return std::ranges::any_of(pending(snapshot), [](const CatalogEntry& each) { return each.formula == "nginx"; });
}

// When no new Nginx is pending, the port text has no say and ticking both is enough. With one
// pending, only port 8080 warns: " 8080 " does, as the text is parsed, and "8081" does not.
bool SetupSelection::warnsAboutApache(const Snapshot& snapshot) const {
    return selected.contains(Component::nginx) && selected.contains(Component::apache) &&
           (!configuringNginx(snapshot) || selectedPort() == 8080);
}

bool SetupSelection::allInstalled(const Snapshot& snapshot) const {
    // The first test matters because pending is also empty when nothing is requested.
    return !requested(snapshot).empty() && pending(snapshot).empty();
}

} // namespace fenmarl
