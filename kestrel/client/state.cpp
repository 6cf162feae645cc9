/*
 * Reads and writes the client's state file and defines the process's cliArgs and debug flag.
 * initClient creates the state directory before loading, so a later Save has a directory to write
 * into.
 */
#include "kestrel/client/state.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/file.h"
#include "base/json.h"
#include "brisk/brisk.h"

namespace kestrel::client {

ClientState cliArgs;
bool debugMode = false;

namespace {

// An empty HOME counts as unset, and the password entry is the fallback.
std::filesystem::path HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* pw = getpwuid(getuid());
  brisk::Assert(pw != nullptr && pw->pw_dir && *pw->pw_dir, "$HOME is not defined");
  return pw->pw_dir;
}

// Absent or null members keep the field's current value; any other non-text value raises.
void ReadMember(const nlohmann::json& doc, const char* name, std::string& field) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return;
  brisk::Assert(it->is_string(), "config.json: member %q is not a text", name);
  field = it->get<std::string>();
}

}  // namespace

std::filesystem::path ClientState::StateFile() { return HomeDir() / ".kestrel" / "config.json"; }

void ClientState::Load(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    // A missing file is not an error: the state keeps its values.
    if (errno == ENOENT) return;
    brisk::Raise(brisk::Errorf("open %s: %s", path.string(), std::strerror(errno)));
  }
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions yields a discarded value on bad JSON, which the next line rejects.
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  brisk::Assert(!doc.is_discarded() && doc.is_object(), "%s: not a JSON object", path.string());
  ReadMember(doc, "token", Token);
  ReadMember(doc, "server", Server);
  if (!Server.empty() && Server.back() == '/') Server.pop_back();
}

void ClientState::Save(const std::filesystem::path& path) const {
  // ordered_json keeps token ahead of server in the written file.
  nlohmann::ordered_json doc = {{"token", Token}, {"server", Server}};
  base::ReplaceFile(path, base::JsonText(doc, 4) + "\n", 0600, ".wip");
}

void initClient() {
  std::filesystem::path file = ClientState::StateFile();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  brisk::Assert(!ec, "mkdir %s: %s", file.parent_path().string(), ec.message());
  cliArgs.Load(file);
}

}  // namespace kestrel::client
