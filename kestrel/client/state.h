// The command-line client's state: the server's base URL and the operator's access token, kept in
// ~/.kestrel/config.json.
//
// One instance per process (`cliArgs`); the client is single-threaded and assumes one client
// process per user at a time, so nothing here locks.
#pragma once

#include <filesystem>
#include <string>

namespace kestrel::client {

struct ClientState {
  std::string Token;   // access token from the server's log-in; empty when not logged in
  std::string Server;  // base URL of the server, such as http://host:8080

  // Fills the state from `path`; a missing file leaves it unchanged. Raises when the file cannot be
  // opened for another reason or is not a JSON object with text members. One trailing "/" of the
  // server URL is dropped.
  void Load(const std::filesystem::path& path);
  // Writes the state to `path` through `path`.wip, replacing the file whole, mode 0600 (it holds
  // the token). Raises on failure and leaves the old file in place.
  void Save(const std::filesystem::path& path) const;
  void Load() { Load(StateFile()); }
  void Save() const { Save(StateFile()); }

  // ~/.kestrel/config.json
  static std::filesystem::path StateFile();
};

// The process's client state.
extern ClientState cliArgs;
// Set by --debug: the client's API requests print each request and reply.
extern bool debugMode;

// Creates ~/.kestrel (with parents) and loads the client state file into cliArgs; raises on failure.
void initClient();

}  // namespace kestrel::client
