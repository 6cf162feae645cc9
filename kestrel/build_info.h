// The build identity, fixed at build time and shown by `version` and the API's version endpoint.
#pragma once

#include <string>

namespace kestrel {

inline constexpr const char* kBuildNumber = "156";
inline constexpr const char* kSourceRevision = "cab8905";
inline constexpr const char* kBuildSuffix = "-dev";
inline constexpr const char* kBuildTime = "2025-11-11 15:19:45 +0800";

// "V156.cab8905-dev (2025-11-11 15:19:45 +0800)" for this build.
std::string VersionText();

}  // namespace kestrel
