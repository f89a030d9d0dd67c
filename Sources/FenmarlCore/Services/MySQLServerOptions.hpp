#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The server values read from a MySQL server's printed options, each taken from the registered
// program arguments first and from the printed text only when the arguments do not name it.
struct MySQLPrintedOptions {
    std::optional<std::string> dataDirectory;
    std::optional<std::string> port;
    std::optional<std::string> socket;
    std::optional<std::string> errorLog;

    // The configured socket, else "Configured TCP " and the port, else none.
    std::optional<std::string> endpoint() const;

    bool operator==(const MySQLPrintedOptions&) const = default;
};

// How `ServiceController::mysqlConfiguration` and `mysqlChild` ask a MySQL server and read its answers.
struct MySQLServerOptions {
    static constexpr double serverTimeout = 5;
    static constexpr double childTimeout = 3;
    static constexpr std::size_t outputLimit = 2'000'000;
    // At most this many ".err" files of the data folder are listed.
    static constexpr std::size_t errorLogLimit = 8;

    // Asks the server for its built-in option-file search list.
    static std::vector<std::string> searchListArguments();
    // The registered arguments that choose option files ("--no-defaults", "--defaults-file=…",
    // "--defaults-extra-file=…", in their order; the program itself and every other argument left
    // out), then "--print-defaults". A defaults file given as two separate arguments is not passed on.
    static std::vector<std::string> printArguments(const std::vector<std::string>& registered);
    // The direct children of `parent` named exactly mysqld.
    static std::vector<std::string> childSearchArguments(int parent);
    // The executable file (descriptor "txt") of process `pid`, as a name field.
    static std::vector<std::string> childExecutableArguments(int pid);

    // The files of the search-list line that follows "Default options are read from the following
    // files in the given order:" in the server's help, split at blanks, a leading "~" replaced by
    // `home`, in listed order and not yet checked for existence. None when the heading is missing.
    static std::optional<std::vector<std::string>> searchList(std::string_view help, const std::string& home);

    // The option files a registration names itself: its defaults file, then its extra file, each when
    // given; a relative one is taken inside `workingDirectory`, and dropped without one.
    static std::vector<std::string> explicitOptionFiles(const std::vector<std::string>& registered,
                                                        const std::optional<std::string>& workingDirectory);

    // The data folder, port, socket and error log, from `registered` and then from `printed` (the
    // server's "--print-defaults" answer).
    static MySQLPrintedOptions printedOptions(const std::vector<std::string>& registered, std::string_view printed);

    // The process ids among the white-space separated pieces of pgrep's answer, in order; pieces that
    // are not plain decimal numbers are skipped.
    static std::vector<int> processIDs(std::string_view output);
    // The absolute paths of lsof's name lines, in order.
    static std::vector<std::string> namedPaths(std::string_view output);

    // The service definitions Homebrew keeps in the formula's opt folder, in the order they are tried:
    // <prefix>/opt/<formula>/homebrew.mxcl.<formula>.plist, then the same with "sh.brew.".
    static std::vector<std::string> fallbackDefinitions(const std::string& formula, const std::string& prefix);

    // data folder + "/" + name for the first `errorLogLimit` entries of the folder whose names end in
    // ".err", in ascending name order; none for an unreadable folder.
    static std::vector<std::string> errorLogs(const std::string& dataDirectory);
};

} // namespace fenmarl
