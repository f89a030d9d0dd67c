#pragma once

#include <string>
#include <sys/types.h>

namespace fenmarl {

// Replaces `path` with `bytes` (mode `mode`) so that a reader sees the old file or the whole new
// one: the bytes go to a private file made from `stageTemplate` (a path beside `path` ending in
// "XXXXXX"), reach the disk, and are renamed over `path`. Returns 0, or the errno of the step that
// failed; on failure nothing staged is left behind and `path` is untouched.
int replaceFileDurably(const std::string& stageTemplate, const std::string& path, const std::string& bytes,
                       mode_t mode);

} // namespace fenmarl
