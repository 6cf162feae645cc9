// The process-wide configuration of `serve`, read from one YAML file.
//
// loadConfig fills `cf` once per process; the server role completes it in InitServer at each of
// its starts. Afterwards it is only read, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brisk/error.h"
#include "kestrel/acl.h"
#include "quill/log.h"

namespace kestrel {

// Built-in defaults; a configuration file may override both.
inline constexpr const char* kDefaultUms = "https://ums.lumenfold.com";
inline const std::vector<std::string> kDefaultTrustedDomains = {"lumenfold.com", "lumenfold.cn", "lumenfold.net"};
inline constexpr const char* kDefaultWorkDir = "/var/lib/kestrel";

// Settings of the chunked upload handler (the `upload` mapping).
struct UploadConfig {
  std::string queue;           // chunks in progress; the server sets work_dir/upload/wip
  std::string store;           // finished uploads; the server sets work_dir/upload
  int64_t limit = 104857600;   // largest finished file, bytes
  int64_t chunk = 0;           // largest request body, bytes; 0 or less: no limit
  int64_t conns = 0;           // requests in progress per token; 0 or less: no rate control
  bool cors = true;
  bool isolated = false;       // each token's files in a directory of their own
  bool check = false;          // every request must carry md5
};

struct Config {
  std::string role;  // "server" or "client"
  struct {
    std::string conn;  // the agent's server URL
    std::string host;  // the agent's site name
    std::string repo;  // the agent's private APT source list
  } listen;
  struct {
    std::string name;
    std::string email;
  } signer;
  std::string ums = kDefaultUms;
  std::string work_dir = kDefaultWorkDir;
  std::string tls_pkey;
  std::string tls_cert;
  std::vector<std::string> pools;
  UploadConfig upload;
  AccessCtrl acl;
  std::vector<std::string> cors;
  quill::LogConfig logging;
  int64_t keep_rel = 2;
  int port = 0;

  // Derived by InitServer.
  std::string dbFile;     // work_dir/kestrel.db
  std::string repoRoot;   // work_dir/repo
  std::string tlsCert;    // tls_cert below work_dir, or empty
  std::string tlsKey;     // tls_pkey below work_dir, or empty
};

// The process's configuration.
extern Config cf;

// Reads the YAML file into `cf` and starts logging under work_dir/logs; returns the failure.
brisk::Err loadConfig(const std::string& path);

// Completes `cf` for the server role: derived paths, the upload limit clamp, the TLS paths below
// work_dir, the trusted domains, the access-control list. Raises on failure.
void completeServerConfig();

// Joins `rel` below `dir` as plain concatenation with one separator, cleaned: "/srv/k" and
// "/etc/ssl/c.pem" give "/srv/k/etc/ssl/c.pem".
std::string JoinBelow(const std::string& dir, const std::string& rel);

}  // namespace kestrel
