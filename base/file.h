// Replacing a file whole, so that readers see either the old or the new content.
//
// The content is written to a temporary name beside the target, flushed to disk and renamed over
// the target. Safe to call from any thread for distinct targets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace base {

// Writes `content` to `path` + `tmpSuffix` with the permission bits `mode` (before the process's
// file-creation mask), syncs it and renames it to `path`. Throws std::system_error on failure; the
// target is then left as it was.
void ReplaceFile(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644,
                 std::string_view tmpSuffix = ".NEW");

}  // namespace base
