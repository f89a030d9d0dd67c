#pragma once

#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

#include <map>
#include <optional>
#include <string>

namespace fenmarl {

// The refusal of a main file without exactly one direct servers include; the staged check gives it too.
inline constexpr const char* notOneServersInclude =
    "The active Nginx configuration must contain exactly one direct servers/* or servers/*.conf include.";

// Where a site's server block lives and what it depends on. The site's file is found only through the
// one servers include of the running Nginx's main file ("servers/*" or "servers/*.conf"), so the file
// written is always one that Nginx reads; ProjectConfiguration is the public face of these.

// "fenmarl-works-<id>.conf", the lower-case site id: the site's file in the servers directory.
std::string siteFileName(const Project& project);

// The snapshot of the main file, the site's file and every neighbour the include takes in. Refuses a
// main file outside the writable root, reached through a link or not valid UTF-8 ("The active Nginx
// configuration is outside the provider configuration directory or is not a regular file."), anything
// but exactly one servers include line ("The active Nginx configuration must contain exactly one direct
// servers/* or servers/*.conf include."), a servers directory elsewhere than beside the main file or
// behind a link ("The Nginx servers include directory must be native and may not redirect through a
// symbolic link."), and a file at the site's path without its ownership marker on line 1 ("The target
// already exists without the project’s ownership marker."). Errors of FileImage and of the listing
// pass through. Reads only.
SiteConfigurationFiles siteConfigurationFiles(const Project& project, const NginxContext& nginx);

// The files of `directory` (not recursive) whose names match `mask` under fnmatch(3) with no flags,
// by full path: names beginning with "." (staged files) and the path `excluding` are left out, a file
// that vanished while being read is skipped. A matching entry that is not a regular single-link file
// (a link, a folder) makes the whole call fail with FileImage's sentence, as does a failed listing.
std::map<std::string, FileImage> includedServerFiles(const std::string& directory, const std::string& mask,
                                                     const std::string& excluding);

// Returns when everything the snapshot holds is still as it was: the same main file path, still
// without links and inside the writable root ("The native configuration path changed. Review the site
// again."), the main file byte-, mode-, owner- and inode-identical, the site's file equal to `target`
// (none: still absent) (FileImage's "The file changed outside Kestrow. Review it again at <path>."), and
// the same neighbours, each identical ("Another Nginx server include changed. Review the site again.").
void assertSiteFilesCurrent(const SiteConfigurationFiles& files, const NginxContext& nginx,
                            const std::optional<FileImage>& target);

} // namespace fenmarl
