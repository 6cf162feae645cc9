// The trace context of an API call, after the W3C Trace Context conventions.
//
// The dispatcher opens a context for every call it traces (ApiOnEnter) and ends it with the call's
// reply (ApiOnExit). A context continues the caller's trace when the request carries a valid
// "Traceparent" header (00-<32 hex trace id>-<16 hex parent span id>-<2 hex flags>), and starts a
// new trace otherwise; its span id is always new. Ids come from the system's cryptographic random
// source.
//
// A context belongs to one call; its trace state has its own mutex, so an action may hand the
// context to threads of its own until the call ends. Contexts are recycled through a thread-safe
// pool: one must not be used after End. The sampler and the exit hook are process-wide and set at
// start-up, before the server listens.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "brisk/error.h"
#include "plix/arg/args.h"
#include "plix/internal/reply.h"
#include "plix/trace_state.h"

namespace web {
class Request;
struct ClientRequest;
}  // namespace web

namespace plix {

// A description of the running service, attached to every context.
struct ServiceInfo {
  std::string Name;
  std::string Address;
  std::string Version;
  std::string Environ;
};

class TraceContext {
 public:
  TraceContext(const TraceContext&) = delete;
  TraceContext& operator=(const TraceContext&) = delete;

  // A context from the pool, continuing the trace of `traceparent` when it is valid, else starting
  // a new one whose flags mark it sampled when `sampled`. Its span id and start time are new.
  static TraceContext* Open(std::string_view traceparent, bool sampled, std::string spanName);

  // "00-<trace id>-<span id>-<flags as two lower-case hex digits>".
  std::string Traceparent() const;
  // A new context in the same trace whose parent is this span, with its own span id and name.
  TraceContext* NewChild(std::string_view name) const;
  // Sets "Traceparent" and, when there is trace state, "Tracestate" on an outgoing request;
  // returns it.
  web::ClientRequest& Inject(web::ClientRequest& request) const;
  // An outgoing request with the method, URL and body, injected with this context.
  web::ClientRequest NewRequest(std::string method, std::string url, std::string body) const;
  // Stores a free attribute.
  void Attr(const std::string& key, std::string value) { Attrs[key] = std::move(value); }
  // Checks and stores a trace state entry as the most recent one; the check's error otherwise.
  brisk::Err SetState(std::string_view key, std::string_view value) { return states_.Set(key, value); }
  // The trace state value of the key, or "".
  std::string GetState(const std::string& key) const { return states_.Get(key); }
  // The trace state as "k=v,k2=v2", most recent first; "" when there is none.
  std::string TraceState() const { return states_.Text(); }
  // Sets EndTime, calls the hook (if any), clears the context and returns it to the pool.
  void End(const std::function<void(TraceContext&)>& hook = nullptr);

  std::shared_ptr<const ServiceInfo> Service;
  std::map<std::string, std::string> Attrs;
  const web::Request* Request = nullptr;
  std::shared_ptr<const plix::Reply> Reply;
  plix::Args* Args = nullptr;
  std::string Route;
  std::string SpanId;        // 16 lower-case hex digits
  std::string SpanName;      // method, blank, URL path
  std::string TraceId;       // 32 lower-case hex digits
  std::string ParentSpanId;  // 16 hex digits, or "" for a new trace
  int64_t StartTime = 0;     // nanoseconds since the Unix epoch
  int64_t EndTime = 0;
  uint8_t Flags = 0;         // bit 0: sampled

 private:
  TraceContext() = default;
  TraceStates states_;
};

// The sampler's answer for a call.
enum class Sampling { Drop, Record, RecordAndSample };
using Sampler = std::function<Sampling(const web::Request&)>;

// Replaces the process-wide sampler; the default traces every call and marks about one in a hundred
// as sampled.
void SetSampler(Sampler sampler);
// The process-wide sampler's answer.
Sampling Sample(const web::Request& request);
// Replaces the process-wide hook called with every ended call context (none by default).
void SetExitHook(std::function<void(const TraceContext&)> hook);
// Calls the process-wide exit hook, if any, with the ended context.
void CallExitHook(const TraceContext& context);
// Replaces the process-wide service description given to every context (none by default).
void SetServiceInfo(std::shared_ptr<const ServiceInfo> info);

// Opens the call's trace context and attaches it to the request (nothing when the sampler drops
// the call); returns it or nullptr.
TraceContext* ApiOnEnter(web::Request& request, const std::string& route);
// Ends the request's trace context with the reply.
void ApiOnExit(web::Request& request, std::shared_ptr<const plix::Reply> reply);
// The context attached to the request, or nullptr.
TraceContext* GetTraceContext(web::Request& request);

// `n` bytes from the cryptographic random source as 2n lower-case hex digits; raises on failure.
std::string RandomHex(size_t n);

}  // namespace plix
