// Commands whose roles are not part of this build yet: each fails with a clear error.
#include "kestrel/commands.h"

namespace kestrel {
namespace {

brisk::Err Unavailable(const char* command) {
  return brisk::Errorf("the '%s' command is not available yet", command);
}

}  // namespace

brisk::Err CmdInstall(const InstallArgs&) { return Unavailable("install"); }
brisk::Err CmdLogin(const LoginArgs&) { return Unavailable("login"); }
brisk::Err CmdPackage(const PackageArgs&) { return Unavailable("package"); }
brisk::Err CmdPublish(const PublishArgs&) { return Unavailable("publish"); }

}  // namespace kestrel
