/*
 * Walks a directory tree depth first, reading each directory whole and visiting its entries in
 * file-name order so callers see a stable sequence. Reading a directory and checking an entry's
 * type both use error codes: a vanished entry or directory is skipped, any other failure goes to
 * the error callback, and the walk continues unless that callback raises.
 */
#include "kestrel/server/walk.h"

#include <algorithm>
#include <vector>

#include "brisk/brisk.h"

namespace kestrel::server {
namespace {

namespace fs = std::filesystem;

void WalkDir(const fs::path& dir, const std::function<void(const fs::path&)>& file, const WalkError& error) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  std::vector<fs::directory_entry> entries;
  // Read completely before any visit so the entries can be sorted; an error part way drops what
  // was read.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) error(dir, ec);
    return;
  }
  // Compares file names character by character, so e.g. 10-1 comes before 9-1.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    std::error_code typeEc;
    // is_directory follows symbolic links, so a link to a directory is walked like the directory.
    bool isDir = e.is_directory(typeEc);
    if (typeEc && typeEc != std::errc::no_such_file_or_directory) error(e.path(), typeEc);
    else if (isDir) WalkDir(e.path(), file, error);
    else if (!typeEc) file(e.path());
  }
}

}  // namespace

void WalkFiles(const fs::path& root, const std::function<void(const fs::path&)>& file, const WalkError& error) {
  std::error_code ec;
  // exists sets ec only for failures other than a missing path, so a missing root ends the walk
  // quietly.
  if (!fs::exists(root, ec)) {
    if (ec) error(root, ec);
    return;
  }
  WalkDir(root, file, error);
}

void RaiseWalkError(const fs::path& path, const std::error_code& ec) {
  brisk::Raise(brisk::Errorf("walk %s: %s", path.string(), ec.message()));
}

}  // namespace kestrel::server
