/*
 * Implements web::Client on libcurl's easy interface. Do takes an idle handle from the
 * mutex-guarded pool or makes a new one, sets it up for the request, and runs curl_easy_perform. A
 * scoped lease then resets the handle and returns it to the pool. The callbacks in the anonymous
 * namespace append body bytes to the response, parse status lines and header fields into it, and
 * stream a body file through read and seek. A failed transfer is raised as a TransportError, and
 * IsTimeout looks for one along the chain of wrapped errors.
 */
#include "web/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "brisk/brisk.h"
#include "web/response.h"

namespace web {

// The destructor frees each idle handle; the Client owns the pool through a unique_ptr, so this
// runs when the Client is destroyed.
struct Client::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;  // handles kept with their connection caches
  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

namespace {

// Owns a CURLU parse handle for the length of Do; get frees libcurl's copy and returns an empty
// string for any part the URL lacks or libcurl cannot render.
struct urlHandle {
  CURLU* u = curl_url();
  ~urlHandle() { curl_url_cleanup(u); }
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* s = nullptr;
    if (curl_url_get(u, part, &s, flags) != CURLUE_OK) return "";
    std::string out(s);
    curl_free(s);
    return out;
  }
};

struct fileBody {
  int fd = -1;
  ~fileBody() {
    if (fd >= 0) ::close(fd);
  }
};

// Accepts IPv4 and IPv6 literals, the latter also in the bracketed form a URL host carries:
// "[::1]" is stripped to "::1" before inet_pton.
bool isIPAddress(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The host name of a Host value, without a port.
std::string hostName(const std::string& host) {
  // For "[::1]:8080" this keeps "[::1]", for "repo.example:8080" it keeps "repo.example"; with no
  // colon find gives npos and the whole value stays.
  if (host.starts_with("[")) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// Returning less than size*n would make libcurl abort the transfer, so every byte is taken.
size_t onBody(char* data, size_t size, size_t n, void* arg) {
  static_cast<std::string*>(arg)->append(data, size * n);
  return size * n;
}

// Called once per header line, line break included, for every response of a redirect chain and for
// an interim 100.
size_t onHeader(char* data, size_t size, size_t n, void* arg) {
  auto* resp = static_cast<ClientResponse*>(arg);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim 100 or a redirect).
    resp->header = Header();
    // For "HTTP/1.1 404 Not Found", rest is "404 Not Found", code "404" and reason "Not Found";
    // "HTTP/2 200" has no reason, so StatusText supplies it.
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    size_t sp2 = rest.find(' ');
    std::string code(rest.substr(0, sp2));
    std::string reason(sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1));
    resp->status = std::atoi(code.c_str());
    resp->statusText = code + " " + (reason.empty() ? StatusText(resp->status) : reason);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Lines without a colon, such as the blank line that ends the header, and lines that start
    // with one are skipped; repeated names are added as separate values.
    resp->header.Add(line.substr(0, colon), value);
  }
  return size * n;
}

// A return of 0 at end of file ends the upload; a read interrupted by a signal is retried, and any
// other error aborts the transfer.
size_t onRead(char* buf, size_t size, size_t n, void* arg) {
  int fd = static_cast<fileBody*>(arg)->fd;
  while (true) {
    ssize_t k = ::read(fd, buf, size * n);
    if (k >= 0) return size_t(k);
    if (errno != EINTR) return CURL_READFUNC_ABORT;
  }
}

// Lets libcurl rewind the body file when it must send the body again, as after a redirect; origin
// goes straight to lseek.
int onSeek(void* arg, curl_off_t offset, int origin) {
  int fd = static_cast<fileBody*>(arg)->fd;
  return ::lseek(fd, off_t(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

}  // namespace

bool IsTimeout(const brisk::Err& err) {
  // Walks the Unwrap chain, so a timed-out TransportError wrapped by other errors still counts.
  for (const brisk::Error* e = err.get(); e; e = e->Unwrap().get()) {
    if (auto* t = dynamic_cast<const TransportError*>(e); t && t->TimedOut()) return true;
  }
  return false;
}

Client::Client() : pool_(std::make_unique<Pool>()) {
  static std::once_flag once;
  // curl_global_init must run before other libcurl use and is not itself thread-safe, so it runs
  // once per process, whichever Client is built first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Client::~Client() = default;

Client& Client::WithCAFile(std::string path) {
  caFile_ = std::move(path);
  return *this;
}

ClientResponse Client::Do(const ClientRequest& req) const {
  CURL* h = nullptr;
  {
    std::lock_guard lock(pool_->mu);
    // The lock covers only the vector; the exchange itself runs unlocked, with each concurrent Do
    // holding its own handle.
    if (!pool_->idle.empty()) {
      h = pool_->idle.back();
      pool_->idle.pop_back();
    }
  }
  if (!h) h = curl_easy_init();
  brisk::Assert(h != nullptr, "web: curl_easy_init failed");
  // Hands the handle back to the pool when the exchange ends.
  struct handleLease {
    Pool* pool;
    CURL* handle;
    curl_slist* headers = nullptr;
    // Runs on every exit from Do, raised errors included; curl_easy_reset clears the options but
    // keeps the handle's open connections for the next request.
    ~handleLease() {
      curl_slist_free_all(headers);
      curl_easy_reset(handle);
      std::lock_guard lock(pool->mu);
      pool->idle.push_back(handle);
    }
  } lease{pool_.get(), h};

  urlHandle url;
  brisk::Assert(curl_url_set(url.u, CURLUPART_URL, req.url.c_str(), 0) == CURLUE_OK, "web: invalid URL %q", req.url);
  std::string target = req.url;
  std::string connectTo;
  if (!req.host.empty() && url.get(CURLUPART_SCHEME) == "https" && isIPAddress(url.get(CURLUPART_HOST))) {
    // Connect to the address, but speak TLS to the named host.
    std::string ip = url.get(CURLUPART_HOST);
    std::string port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::string name = hostName(req.host);
    connectTo = name + ":" + port + ":" + ip + ":" + port;
    curl_url_set(url.u, CURLUPART_HOST, name.c_str(), 0);
    target = url.get(CURLUPART_URL);
  }

  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_slist* connect = nullptr;
  if (!connectTo.empty()) connect = curl_slist_append(nullptr, connectTo.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connectList(connect, &curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect);
  // libcurl needs NOSIGNAL in multithreaded programs, where its signal-based timeouts are not
  // usable.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(req.timeout.count()));
  if (!caFile_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
  // libcurl writes its failure message here, so the buffer must live through curl_easy_perform.
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  for (const Header::Field& f : req.header) {
    // "Name;" is libcurl's form for sending a header with an empty value; "Name:" would instead
    // remove the header.
    std::string line = f.value.empty() ? f.name + ";" : f.name + ": " + f.value;
    lease.headers = curl_slist_append(lease.headers, line.c_str());
  }
  if (!req.host.empty()) lease.headers = curl_slist_append(lease.headers, ("Host: " + req.host).c_str());

  fileBody file;
  // Any non-empty body gives even a GET or DELETE a body; POST, PUT and PATCH always send one,
  // with Content-Length 0 when empty.
  bool hasBody = !req.bodyFile.empty() || !req.body.empty() || req.method == "POST" || req.method == "PUT" ||
                 req.method == "PATCH";
  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    // POST turns on body sending; the CUSTOMREQUEST below renames the method for PUT, PATCH, or
    // any other method that has a body.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (!req.bodyFile.empty()) {
      file.fd = ::open(req.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st{};
      if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        brisk::Raise(brisk::Errorf("open %s: %s", req.bodyFile, std::strerror(errno)));
      }
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &onRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &file);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &onSeek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &file);
      // The fstat size is sent as Content-Length, so the file is streamed without chunked
      // encoding.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(st.st_size));
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
      // POSTFIELDS does not copy; req outlives curl_easy_perform, so the pointer stays valid.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // Send no content type unless the request names one.
    if (!req.header.Has("Content-Type")) lease.headers = curl_slist_append(lease.headers, "Content-Type:");
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lease.headers);

  ClientResponse resp;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &resp);
  // Blocks until the whole exchange, redirects included, ends or the time limit passes; the
  // callbacks fill resp meanwhile.
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // The error buffer's specific message wins; when libcurl left it empty, the generic text for
    // rc is used.
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    brisk::Raise(std::make_shared<const TransportError>(req.method + " " + req.url + ": " + detail,
                                                        rc == CURLE_OPERATION_TIMEDOUT));
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // The code libcurl reports is that of the last response and replaces the parsed one; statusText
  // falls back to the standard reason only when no status line was parsed.
  resp.status = int(code);
  if (resp.statusText.empty()) resp.statusText = std::to_string(code) + " " + StatusText(int(code));
  return resp;
}

}  // namespace web
