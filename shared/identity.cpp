#include "shared/identity.h"

#include <filesystem>
#include <system_error>

namespace shared {
namespace {

std::string& executableName() {
  static std::string name = ".";
  return name;
}

}  // namespace

void InitIdentity() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  // An unknown path is taken as empty, whose last element is ".".
  executableName() = ec || exe.filename().empty() ? "." : exe.filename().string();
}

const std::string& ExecutableName() { return executableName(); }

std::string SysVer() { return ""; }

std::string UserAgent() { return ExecutableName() + " " + SysVer(); }

}  // namespace shared
