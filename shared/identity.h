// The program's identity as outside services see it: the User-Agent of outgoing API calls is
// ExecutableName() + " " + SysVer().
//
// InitIdentity runs once at start, before any request; afterwards both values are only read.
#pragma once

#include <string>

namespace shared {

// Sets the executable name from /proc/self/exe (symbolic links resolved); "." when unknown.
void InitIdentity();
// The last path element of the running executable.
const std::string& ExecutableName();
// The version text; this system gives it no value, so it is empty.
std::string SysVer();
// ExecutableName(), a blank, SysVer().
std::string UserAgent();

}  // namespace shared
