#pragma once

#include <string>
#include <vector>

namespace fenmarl::testing {

// Debian's PHP 8.2 ini folders of the CLI and of PHP-FPM as a test holds them, under `folder`: links
// to Debian's module files for what Debian enables now, less the `withheld` files ("20-intl.ini"),
// which `enable` adds later as installing their package would. The PHP keg of `formulaTable` reads
// these folders in place of Debian's, so a test sees an extension arrive after the keg's install.
class MachinePhpExtensions {
public:
    static constexpr const char* debianModules = "/etc/php/8.2/mods-available";

    MachinePhpExtensions(std::string folder, std::vector<std::string> withheld);

    std::string cli() const { return folder_ + "/cli/conf.d"; }
    std::string fpm() const { return folder_ + "/fpm/conf.d"; }
    // Enables a withheld file for both programs.
    void enable(const std::string& name) const;
    // The shipped formula table with the php formula's wrappers reading these folders.
    std::string formulaTable() const;

private:
    std::string folder_;
};

// Whether `php -m` output lists `module` on a line of its own.
bool listsModule(const std::string& modules, const std::string& module);

} // namespace fenmarl::testing
