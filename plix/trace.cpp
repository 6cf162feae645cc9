/*
 * Creates, recycles and ends trace contexts, and keeps the process-wide sampler, exit hook and
 * service description. Open takes a context from a mutex-guarded free list or allocates one. End
 * clears the context and returns it to that list. The hooks are atomic shared pointers, so setting
 * them and reading them from request threads need no lock.
 */
#include "plix/trace.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include <openssl/rand.h>

#include "base/format.h"
#include "brisk/brisk.h"

namespace plix {
namespace {

struct Hooks {
  std::atomic<std::shared_ptr<const Sampler>> sampler;
  std::atomic<std::shared_ptr<const std::function<void(const TraceContext&)>>> exit;
  std::atomic<std::shared_ptr<const ServiceInfo>> service;
};

Hooks& hooks() {
  // Allocated and never freed, so it stays usable during program exit.
  static Hooks* h = new Hooks;
  return *h;
}

struct Pool {
  std::mutex mu;
  std::vector<TraceContext*> free;
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool HexRun(std::string_view s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; i++)
    if (!IsHex(s[i])) return false;
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string RandomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  brisk::Assert(RAND_bytes(bytes.data(), static_cast<int>(n)) == 1, "plix: reading the random source failed");
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    // High nibble first, so the byte 0xa7 gives "a7".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TraceContext* TraceContext::Open(std::string_view traceparent, bool sampled, std::string spanName) {
  TraceContext* c = nullptr;
  {
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    if (!p.free.empty()) {
      c = p.free.back();
      p.free.pop_back();
    }
  }
  if (!c) c = new TraceContext;
  // 00-<32 hex>-<16 hex>-<2 hex>, letter case ignored.
  std::string_view t = traceparent;
  // The header is 55 characters: "00", a dash, 32 hex, a dash, 16 hex, a dash and 2 hex, which
  // puts the dashes at 2, 35 and 52.
  bool valid = t.size() == 55 && t[0] == '0' && t[1] == '0' && t[2] == '-' && t[35] == '-' && t[52] == '-' &&
               HexRun(t, 3, 32) && HexRun(t, 36, 16) && HexRun(t, 53, 2);
  if (valid) {
    c->TraceId = Lower(t.substr(3, 32));
    c->ParentSpanId = Lower(t.substr(36, 16));
    // The flags are read as hex, so "01" gives 1 and marks the trace sampled.
    c->Flags = static_cast<uint8_t>(std::stoi(std::string(t.substr(53, 2)), nullptr, 16));
  } else {
    // A new trace gets 16 random bytes, which make 32 hex digits; the span id below gets 8 bytes,
    // which make 16 digits.
    c->TraceId = RandomHex(16);
    c->ParentSpanId.clear();
    c->Flags = sampled ? 1 : 0;
  }
  c->SpanId = RandomHex(8);
  c->SpanName = std::move(spanName);
  c->StartTime = NowNanos();
  // The context gets the service description that is current when it opens.
  c->Service = hooks().service.load();
  return c;
}

std::string TraceContext::Traceparent() const { return base::Sprintf("00-%s-%s-%02x", TraceId, SpanId, Flags); }

TraceContext* TraceContext::NewChild(std::string_view name) const {
  // Passing this span's Traceparent makes its span id the child's ParentSpanId and copies its
  // flags.
  return Open(Traceparent(), (Flags & 1) != 0, std::string(name));
}

void TraceContext::End(const std::function<void(TraceContext&)>& hook) {
  EndTime = NowNanos();
  // The hook runs before the reset so it sees the full context.
  if (hook) hook(*this);
  // Every field is reset before pooling so that a reused context carries nothing from its last
  // call.
  Service.reset();
  Attrs.clear();
  states_.Clear();
  Request = nullptr;
  Reply.reset();
  Args = nullptr;
  Route.clear();
  SpanId.clear();
  SpanName.clear();
  TraceId.clear();
  ParentSpanId.clear();
  StartTime = EndTime = 0;
  Flags = 0;
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  p.free.push_back(this);
}

void SetSampler(Sampler sampler) {
  hooks().sampler.store(sampler ? std::make_shared<const Sampler>(std::move(sampler)) : nullptr);
}

Sampling Sample(const web::Request& request) {
  if (auto s = hooks().sampler.load()) return (*s)(request);
  // Each thread has its own generator, so request threads never share one.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0, 1)(rng) < 0.01 ? Sampling::RecordAndSample : Sampling::Record;
}

void SetExitHook(std::function<void(const TraceContext&)> hook) {
  // An empty function is stored as null, so CallExitHook then does nothing.
  hooks().exit.store(hook ? std::make_shared<const std::function<void(const TraceContext&)>>(std::move(hook)) : nullptr);
}

void CallExitHook(const TraceContext& context) {
  if (auto hook = hooks().exit.load()) (*hook)(context);
}

void SetServiceInfo(std::shared_ptr<const ServiceInfo> info) { hooks().service.store(std::move(info)); }

}  // namespace plix
