// Walking a directory tree in lexical order, as the repository's index and clean-up need it.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace kestrel::server {

using WalkError = std::function<void(const std::filesystem::path&, const std::error_code&)>;

// Calls `file` for every entry below `root` that is not a directory, depth first with the entries
// of each directory in lexical order. A missing root, and entries that vanish during the walk, are
// skipped; any other failure to read a directory goes to `error` (which may raise to stop the
// walk) and the walk goes on with the next entry.
void WalkFiles(const std::filesystem::path& root, const std::function<void(const std::filesystem::path&)>& file,
               const WalkError& error);

// A WalkError that raises "walk PATH: TEXT".
void RaiseWalkError(const std::filesystem::path& path, const std::error_code& ec);

}  // namespace kestrel::server
