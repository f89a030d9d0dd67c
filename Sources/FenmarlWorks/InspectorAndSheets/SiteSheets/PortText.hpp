#pragma once

#include <QString>

namespace fenmarl {

// The port a sheet's field holds: the text without surrounding spaces and tabs, read as a decimal
// integer with an optional sign; 0 for anything else (empty, letters, line breaks, beyond the
// integer range). Range checks are the caller's.
int portFromText(const QString& text);

} // namespace fenmarl
