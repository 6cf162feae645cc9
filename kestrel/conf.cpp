/*
 * Reads the serve YAML file into a local Config and moves it into cf only after decoding, path
 * derivation and the start of logging have all succeeded, so a failed load leaves cf as it was.
 * Catch turns every raise into the returned Err. Decode reads only the known keys and keeps
 * defaults for absent or null ones. completeServerConfig then fills in the server role's paths and
 * access list from cf.
 */
#include "kestrel/conf.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>

#include "brisk/brisk.h"

namespace kestrel {

Config cf;

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMinUploadLimit = 10485760;     // 10 MiB
constexpr int64_t kMaxUploadLimit = 1048576000;   // 1000 MiB
constexpr const char* kSourcesDir = "/etc/apt/sources.list.d";

// Reads `node[key]` into `out` when present; a value of the wrong type raises, naming the key.
template <typename T>
void Read(const YAML::Node& node, const char* key, T& out, const std::string& where = "") {
  // An absent or non-mapping section, such as a missing "listen", keeps every default of that
  // section.
  if (!node.IsDefined() || !node.IsMap()) return;
  const YAML::Node value = node[key];
  if (!value.IsDefined() || value.IsNull()) return;
  try {
    out = value.as<T>();
  } catch (const YAML::Exception& e) {
    brisk::Raise(brisk::Errorf("yaml: line %d: cannot read %s%s: %s", value.Mark().line + 1, where, key, e.msg));
  }
}

void Decode(const YAML::Node& doc, Config& c) {
  // An empty file decodes to all defaults.
  if (doc.IsNull()) return;
  brisk::Assert(doc.IsMap(), "yaml: the configuration is not a mapping");
  Read(doc, "role", c.role);
  const YAML::Node listen = doc["listen"];
  Read(listen, "conn", c.listen.conn, "listen.");
  Read(listen, "host", c.listen.host, "listen.");
  Read(listen, "repo", c.listen.repo, "listen.");
  const YAML::Node signer = doc["signer"];
  Read(signer, "name", c.signer.name, "signer.");
  Read(signer, "email", c.signer.email, "signer.");
  Read(doc, "ums", c.ums);
  Read(doc, "work_dir", c.work_dir);
  Read(doc, "tls_pkey", c.tls_pkey);
  Read(doc, "tls_cert", c.tls_cert);
  Read(doc, "pools", c.pools);
  const YAML::Node upload = doc["upload"];
  Read(upload, "queue", c.upload.queue, "upload.");
  Read(upload, "store", c.upload.store, "upload.");
  Read(upload, "limit", c.upload.limit, "upload.");
  Read(upload, "chunk", c.upload.chunk, "upload.");
  Read(upload, "conns", c.upload.conns, "upload.");
  Read(upload, "cors", c.upload.cors, "upload.");
  Read(upload, "isolated", c.upload.isolated, "upload.");
  Read(upload, "check", c.upload.check, "upload.");
  const YAML::Node acl = doc["acl"];
  Read(acl, "nets", c.acl.Net, "acl.");
  Read(acl, "dmz", c.acl.DMZ, "acl.");
  Read(doc, "cors", c.cors);
  const YAML::Node logging = doc["logging"];
  Read(logging, "split", c.logging.Split, "logging.");
  Read(logging, "keep", c.logging.Keep, "logging.");
  Read(logging, "debug", c.logging.Debug, "logging.");
  Read(logging, "trace", c.logging.Trace, "logging.");
  Read(doc, "keep_rel", c.keep_rel);
  Read(doc, "port", c.port);
  brisk::Assert(c.port >= 0 && c.port <= 65535, "yaml: port %d is out of range 0 to 65535", c.port);
}

}  // namespace

// lexically_normal removes "." and doubled separators, and the loop trims trailing slashes but
// keeps a lone "/". An empty rel gives dir itself.
std::string JoinBelow(const std::string& dir, const std::string& rel) {
  std::string joined = (fs::path(dir + "/" + rel).lexically_normal()).string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

brisk::Err loadConfig(const std::string& path) {
  brisk::Err err;
  brisk::Catch(&err, [&] {
    Config c;
    YAML::Node doc;
    // Checked first so that a missing file gets its own message rather than the BadFile one.
    brisk::Assert(fs::exists(path), "open %s: no such file or directory", path);
    try {
      doc = YAML::LoadFile(path);
    } catch (const YAML::BadFile&) {
      brisk::Raise(brisk::Errorf("open %s: permission denied or not a file", path));
    } catch (const YAML::Exception& e) {
      brisk::Raise(brisk::Errorf("yaml: line %d: %s", e.mark.line + 1, e.msg));
    }
    Decode(doc, c);
    // An empty or relative work_dir becomes the config file's directory: "data" in
    // /x/etc/k/conf.yaml gives /x/etc/k. The absolute default stays when the key is absent.
    if (c.work_dir.empty() || c.work_dir[0] != '/') c.work_dir = fs::absolute(path).parent_path().string();
    // A relative source list lands in the APT directory: "k.list" becomes
    // /etc/apt/sources.list.d/k.list.
    if (c.listen.repo.empty() || c.listen.repo[0] != '/') c.listen.repo = JoinBelow(kSourcesDir, c.listen.repo);
    // The log path always follows work_dir, and no key sets it.
    c.logging.Path = JoinBelow(c.work_dir, "logs");
    brisk::Assert(quill::InitLogging(c.logging));
    cf = std::move(c);
  });
  return err;
}

void completeServerConfig() {
  // Queue and store are always placed under work_dir whatever the file said, and upload CORS is
  // forced on.
  cf.dbFile = JoinBelow(cf.work_dir, "kestrel.db");
  cf.repoRoot = JoinBelow(cf.work_dir, "repo");
  cf.upload.queue = JoinBelow(cf.work_dir, "upload/wip");
  cf.upload.store = JoinBelow(cf.work_dir, "upload");
  cf.upload.cors = true;
  // A limit of 1 becomes 10485760, and 5000000000 becomes 1048576000.
  cf.upload.limit = std::clamp(cf.upload.limit, kMinUploadLimit, kMaxUploadLimit);
  std::error_code ec;
  fs::create_directories(cf.upload.queue, ec);
  brisk::Assert(!ec, "mkdir %s: %s", cf.upload.queue, ec.message());
  // Kept apart from the configured values, so a restart of the role does not join them twice.
  cf.tlsCert = cf.tls_cert.empty() ? "" : JoinBelow(cf.work_dir, cf.tls_cert);
  cf.tlsKey = cf.tls_pkey.empty() ? "" : JoinBelow(cf.work_dir, cf.tls_pkey);
  // An empty cors list takes the built-in trusted domains.
  if (cf.cors.empty()) cf.cors = kDefaultTrustedDomains;
  // Raises on an invalid network or DMZ pattern.
  cf.acl.Init();
}

}  // namespace kestrel
