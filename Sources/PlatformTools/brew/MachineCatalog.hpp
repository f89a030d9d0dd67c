#pragma once

#include "FormulaTable.hpp"

#include <optional>
#include <string>

namespace fenmarl::brewtool {

// The formula table a machine offers, built from the stand-in's whole table. Each entry's recipe
// names where its version comes from, in the "keg" object:
//   "version": {"command": ["/usr/sbin/nginx", "-v"], "product": "nginx"}   the program's own words
//   "version": {"package": "composer"}                                     the Debian package's
// An entry is kept only when every program of its recipe is here, its version could be read (and,
// for a command, its output names the product, so a MariaDB server never passes for MySQL), and a
// version in its name ("postgresql@15", "php@8.2") is the version read. The version read replaces
// the table's. A versioned entry whose program is its family's unversioned entry's is left out: the
// plain name offers it already. Names and old names of a left-out entry move to the newest kept
// entry of its family, so "postgresql" still finds the PostgreSQL this machine has, and every
// "versioned_formulae" list names only kept entries.
Json machineCatalog(const Json& formulae);

// The first dotted number ("1.22.1", "15.18") in a program's output, if any.
std::optional<std::string> firstVersion(const std::string& text);
// The upstream part of a Debian package version: "1:10.11.19-0+deb12u1" gives "10.11.19".
std::optional<std::string> upstreamVersion(const std::string& debianVersion);

} // namespace fenmarl::brewtool
