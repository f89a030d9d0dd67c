#pragma once

#include <string>

namespace fenmarl::testing {

// A driven application laid out as an installed copy holds it, so it finds what its bundle gives it
// (the brand marks and the menu-bar picture in Contents/Resources, the helpers beside it): the build's
// Kestrow.app copied into `folder`, with `program` (a driver of the application, built outside the
// bundle) copied over Contents/MacOS/Kestrow. Returns the path of that copy. Throws
// std::filesystem::filesystem_error when a copy fails.
std::string bundledApplication(const std::string& program, const std::string& folder);

// Copies the build bundle's Contents/Resources into the bundle at `bundle` (…/Kestrow.app).
void copyBundleResources(const std::string& bundle);

} // namespace fenmarl::testing
