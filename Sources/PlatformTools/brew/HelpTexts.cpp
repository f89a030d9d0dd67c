/*
 * Holds the usage texts as compile-time string literals and hands them out on request. The general
 * text is assembled in its own function, while the subcommand texts are raw literals reached
 * through one table keyed by command name. A lookup copies the chosen literal into a fresh string,
 * so callers own what they get and share no mutable state. A new subcommand needs both a literal
 * and a table entry; without the entry its help request looks the same as one for an unknown
 * command.
 */
#include "HelpTexts.hpp"

#include <map>

namespace fenmarl::brewtool {

namespace {

// A raw literal keeps line breaks and double quotes as typed, so "formulae" and "casks" need no
// escaping. The literal ends at the first closing parenthesis followed directly by a double quote,
// so the text must not contain that pair. Option descriptions start after 35 characters, and
// wrapped lines are indented by the same amount. runInfo refuses JSON versions other than v1 and
// v2, and refuses --installed together with names.
const char* const infoHelp = R"(Usage: brew info, abv [options] formula [...]

Display information about the given formulae. With --json, print it as JSON
instead; --installed prints every installed formula.

      --json                       Print a JSON representation. --json=v2
                                   prints an object with "formulae" and
                                   "casks"; --json alone means v1, a list of
                                   formulae.
      --installed                  Print JSON of the formulae that are
                                   currently installed.
      --formula, --formulae        Treat all named arguments as formulae.
      --cask, --casks              Treat all named arguments as casks.
  -v, --verbose                    Show more verbose information.
  -d, --debug                      Display any debugging information.
  -q, --quiet                      Make some output more quiet.
  -h, --help                       Show this message.
)";

// The exit status is part of what this text promises: scripts can test it when they name formulae,
// so a change to that result belongs here too. The two JSON shapes are described in the same words
// as in the info text and should stay in step with it.
const char* const outdatedHelp = R"(Usage: brew outdated [options] [formula ...]

List installed formulae that have an updated version available. Exits with a
non-zero status when named formulae are outdated.

  -q, --quiet                      List only the names of outdated formulae.
  -v, --verbose                    Include the installed and the current
                                   version.
      --json                       Print output in JSON format. --json=v2
                                   prints an object with "formulae" and
                                   "casks"; --json alone means v1.
      --formula, --formulae        List only outdated formulae.
      --cask, --casks              List only outdated casks.
  -g, --greedy                     Also include casks that update themselves.
  -d, --debug                      Display any debugging information.
  -h, --help                       Show this message.
)";

// One text serves the whole family, because commandHelp is keyed by "services" alone and has no
// entry for "start" or "stop". The difference to preserve when editing is registration: run leaves
// it out, start adds it, stop removes it unless --keep is given, and restart keeps a session-only
// service unregistered.
const char* const servicesHelp = R"(Usage: brew services [subcommand]

Manage background services with launchd. Services run from the property list
that each formula keeps in its keg. As the current user they are registered in
~/Library/LaunchAgents (started at login); as root in the platform's
/Library/LaunchDaemons (started at boot).

brew services [list] [--json] [--debug]:
    List information about all managed services for the current user (or
    root).

brew services run formula [...]:
    Run the service formula without registering it to launch at login (or
    boot).

brew services start formula [...]:
    Start the service formula immediately and register it to launch at login
    (or boot).

brew services stop formula [...] [--keep]:
    Stop the service formula immediately and unregister it from launching at
    login (or boot), unless --keep is given.

brew services restart formula [...]:
    Stop (if necessary) and start the service formula immediately and register
    it to launch at login (or boot). A service that only runs for this session
    is run again without registering it.

      --json                       Output as JSON.
      --keep                       When stopped, do not unregister the service
                                   from launching at login (or boot).
  -d, --debug                      Display any debugging information.
  -q, --quiet                      Make some output more quiet.
  -v, --verbose                    Make some output more verbose.
  -h, --help                       Show this message.
)";

// The keg, link and post-install order described here is the order KegInstaller::install follows.
// Linking can also be skipped when another program already holds a name in the prefix; that gives
// a warning and the formula still counts as installed. With --dry-run, runInstall stops after
// planning and lays out nothing.
const char* const installHelp = R"(Usage: brew install [options] formula [...]

Install the given formulae. Each formula is laid out as a keg in the Cellar,
linked into the prefix unless it is keg-only, and set up by its post-install
step.

  -d, --debug                      Display any debugging information.
  -f, --force                      Install formulae without checking for
                                   previously installed keg-only or
                                   non-migrated versions.
  -v, --verbose                    Print the verification and post-install
                                   steps.
  -n, --dry-run                    Show what would be installed, but do not
                                   actually install anything.
      --formula, --formulae        Treat all named arguments as formulae.
      --cask, --casks              Treat all named arguments as casks.
  -q, --quiet                      Make some output more quiet.
  -h, --help                       Show this message.
)";

// Without names, runUpgrade passes over pinned formulae silently; naming a pinned one that is
// outdated is an error and makes the exit status 1. HOMEBREW_NO_INSTALL_CLEANUP counts as set only
// when its value is non-empty, as environmentFlag reads it. Older versions go only after the new
// keg was installed successfully.
const char* const upgradeHelp = R"(Usage: brew upgrade [options] [formula ...]

Upgrade outdated formulae to the current version. With no names, every
outdated, unpinned formula is upgraded. Older versions are removed afterwards
unless HOMEBREW_NO_INSTALL_CLEANUP is set.

  -d, --debug                      Display any debugging information.
  -f, --force                      Install formulae without checking for
                                   previously installed keg-only or
                                   non-migrated versions.
  -v, --verbose                    Print the verification and post-install
                                   steps.
  -n, --dry-run                    Show what would be upgraded, but do not
                                   actually upgrade anything.
      --formula, --formulae        Treat all named arguments as formulae.
      --cask, --casks              Treat all named arguments as casks.
  -q, --quiet                      Make some output more quiet.
  -h, --help                       Show this message.
)";

// The usage line has no formula argument, unlike that of upgrade: update concerns Homebrew and its
// formula list as a whole, while upgrade replaces installed kegs.
const char* const updateHelp = R"(Usage: brew update [options]

Fetch the newest version of Homebrew and all formulae.

  -f, --force                      Always do a slower, full update check.
  -q, --quiet                      Make some output more quiet.
  -v, --verbose                    Print the directories checked.
  -d, --debug                      Display a trace of all shell commands.
  -h, --help                       Show this message.
)";

} // namespace

// Adjacent literals are joined by the compiler with nothing between them, so a line that loses its
// own "\n" runs into the next one.
std::string generalHelp() {
    return "Example usage:\n"
           "  brew info --json=v2 --formula FORMULA...\n"
           "  brew install FORMULA...\n"
           "  brew upgrade [FORMULA...]\n"
           "  brew update\n"
           "  brew outdated\n"
           "  brew services [list]\n"
           "  brew --prefix [FORMULA]\n"
           "  brew --version\n"
           "\n"
           "Further help:\n"
           "  brew help [COMMAND]\n"
           "  brew COMMAND --help\n";
}

// The table is built on the first call and reused afterwards. "abv" and "info" point at the same
// literal, so the alias cannot drift from the command. Names match exactly and with case: "Info"
// or an empty string finds nothing.
std::optional<std::string> commandHelp(const std::string& command) {
    static const std::map<std::string, const char*> texts = {
        {"info", infoHelp},       {"abv", infoHelp},        {"outdated", outdatedHelp}, {"services", servicesHelp},
        {"install", installHelp}, {"upgrade", upgradeHelp}, {"update", updateHelp},
    };
    const auto it = texts.find(command);
    // An empty optional lets the caller tell an unknown command from one with a text, and choose
    // its own error.
    if (it == texts.end()) {
        return std::nullopt;
    }
    return std::string(it->second);
}

} // namespace fenmarl::brewtool
