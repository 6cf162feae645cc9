// `serve`: runs the role named by the configuration, forever, starting it again a minute after it
// ends. Returns only when the role cannot start at all.
#include <chrono>
#include <thread>

#include "brisk/brisk.h"
#include "kestrel/commands.h"
#include "kestrel/conf.h"
#include "kestrel/server/startup.h"
#include "quill/log.h"

namespace kestrel {
namespace {

constexpr auto kRestartPause = std::chrono::seconds(60);

// True for an absolute http or https URL with a host.
bool IsServerUrl(const std::string& url) {
  for (const char* scheme : {"http://", "https://"}) {
    std::string_view s(scheme);
    if (url.starts_with(s) && url.size() > s.size() && url[s.size()] != '/') return true;
  }
  return false;
}

brisk::Err runClient(const std::string& /*sourceList*/) {
  return brisk::NewError("the deployment agent is not available in this build");
}

}  // namespace

brisk::Err CmdServe(const ServeArgs& args) {
  if (brisk::Err err = loadConfig(args.config)) return err;
  if (cf.role == "client") {
    if (cf.listen.host.empty()) return brisk::NewError("listen.host is empty or invalid");
    if (!IsServerUrl(cf.listen.conn)) return brisk::NewError("listen.conn is empty or invalid");
    for (;;) {
      quill::Log("runClient: {{err}}", "err", runClient(cf.listen.repo));
      std::this_thread::sleep_for(kRestartPause);
    }
  }
  if (cf.role == "server") {
    for (;;) {
      quill::Log("runServer: {{err}}", "err", server::runServer());
      std::this_thread::sleep_for(kRestartPause);
    }
  }
  return brisk::Errorf("missing or invalid role (check '%s')", args.config);
}

}  // namespace kestrel
