/*
 * Prints the version line to standard output and always returns an empty Err.
 */
#include <cstdio>

#include "kestrel/build_info.h"
#include "kestrel/commands.h"

namespace kestrel {

brisk::Err CmdVersion() {
  std::printf("%s\n", VersionText().c_str());
  return nullptr;
}

}  // namespace kestrel
