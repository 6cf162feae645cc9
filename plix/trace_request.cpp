// Trace contexts on requests: opening one per call, ending it, and passing it on.
#include "base/format.h"
#include "plix/trace.h"
#include "web/client.h"
#include "web/request.h"

namespace plix {

TraceContext* ApiOnEnter(web::Request& request, const std::string& route) {
  Sampling answer = Sample(request);
  // A dropped request gets no context and its Context() slot is left as it was, so GetTraceContext
  // later returns null and ApiOnExit returns early.
  if (answer == Sampling::Drop) return nullptr;
  TraceContext* c = TraceContext::Open(request.Header().Get("Traceparent"), answer == Sampling::RecordAndSample,
                                       request.Method() + " " + request.Path());
  c->Request = &request;
  c->Route = route;
  // The value is stored as a TraceContext*, which is the exact type GetTraceContext's any_cast
  // asks for.
  request.Context() = c;
  return c;
}

void ApiOnExit(web::Request& request, std::shared_ptr<const plix::Reply> reply) {
  TraceContext* c = GetTraceContext(request);
  if (!c) return;
  // The request's slot is cleared before End, so a later GetTraceContext on this request does not
  // return the ended context.
  request.Context().reset();
  c->End([&](TraceContext& t) {
    t.Reply = std::move(reply);
    CallExitHook(t);
  });
}

TraceContext* GetTraceContext(web::Request& request) {
  // Casting a pointer to the any yields null instead of throwing when the slot is empty or holds
  // another type.
  TraceContext** c = std::any_cast<TraceContext*>(&request.Context());
  return c ? *c : nullptr;
}

web::ClientRequest& TraceContext::Inject(web::ClientRequest& request) const {
  request.header.Set("Traceparent", Traceparent());
  if (std::string state = TraceState(); !state.empty()) request.header.Set("Tracestate", state);
  return request;
}

web::ClientRequest TraceContext::NewRequest(std::string method, std::string url, std::string body) const {
  web::ClientRequest request{.method = std::move(method), .url = std::move(url), .body = std::move(body)};
  Inject(request);
  return request;
}

}  // namespace plix
