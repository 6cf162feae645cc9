/*
 * Formats the build-time constants into one version line.
 */
#include "kestrel/build_info.h"

#include "base/format.h"

namespace kestrel {

std::string VersionText() {
  return base::Sprintf("V%s.%s%s (%s)", kBuildNumber, kSourceRevision, kBuildSuffix, kBuildTime);
}

}  // namespace kestrel
