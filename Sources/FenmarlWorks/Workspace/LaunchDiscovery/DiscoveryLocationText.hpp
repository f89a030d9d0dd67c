#pragma once

#include <QString>

namespace fenmarl {

// A discovery target as the checklist shows it: a path inside `home` starts with "~" in its
// place; every other text is unchanged.
QString abbreviatedLocation(const QString& target, const QString& home);

} // namespace fenmarl
