#pragma once

#include "Support/TemporaryDirectory.hpp"

#include <string>
#include <vector>

namespace fenmarl::testing {

// Copies the signed program `from` to `to` with the identifier and team of its code-signature record
// replaced, owned by root and mode 0755. Root only: the record counts only in a file that no one but
// root could have written, so a root test may stamp whatever it needs.
void stampedCopy(const std::string& from, const std::string& to, const std::string& identifier,
                 const std::string& team);

// An application bundle for the supervisor's root tests, laid out as an installed copy is:
// <folder>/<name>.app, every folder root's (mode 0755), its main program Contents/MacOS/<name>, and
// helpers that are stamped copies of the launchd-job child with their lists in
// Contents/Library/LaunchDaemons. Root only.
class StampedBundle {
public:
    explicit StampedBundle(const std::string& name = "Lab", const std::string& team = FENMARL_TEST_TEAM);

    const std::string& path() const { return path_; }
    std::string mainProgram() const;
    std::string helperProgram(const std::string& label) const;
    std::string helperList(const std::string& label) const;

    // The helper `label`: a copy of launchd-job signed as `label` by `team` (the bundle's own when
    // empty), named by BundleProgram, with ProgramArguments its file name and then `steps`, and
    // `keys` (property-list XML entries) beside them. Returns its list's path.
    std::string addHelper(const std::string& label, const std::vector<std::string>& steps, const std::string& keys = "",
                          const std::string& team = "") const;

private:
    TemporaryDirectory folder_;
    std::string name_;
    std::string team_;
    std::string path_;
};

} // namespace fenmarl::testing
