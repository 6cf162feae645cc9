// Request: one HTTP request as a handler sees it.
//
// The server makes a Request for each request it reads and hands it to the handler on the
// connection's thread; the Request lives until the handler returns and the response is finished.
// Its body is a stream read on demand: reading it incrementally never holds it in memory, and it
// may be wrapped or replaced (for instance by `LimitBody`). Parsed forms are kept in the request;
// temporary files of a multipart form are removed when the request is destroyed. `Context()` is a
// slot for the layers above (the API framework's call context). A Request belongs to the thread
// that serves it.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "web/form.h"
#include "web/header.h"
#include "web/reader.h"
#include "web/url.h"

namespace web {

class Request {
 public:
  // A request with the method, the request-target as sent ("/a%20b?x=1", or an absolute URL),
  // the header fields and the body. `contentLength` is the body's declared length, -1 when
  // unknown (chunked). Raises when the target's path has an invalid escape.
  Request(std::string method, std::string target, web::Header header = {},
          std::unique_ptr<Reader> body = nullptr, int64_t contentLength = 0);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Sets the peer address ("host:port", IPv6 as "[addr]:port").
  Request& WithRemoteAddr(std::string addr);
  // Marks the request as received over TLS.
  Request& WithTLS(bool tls);

  // The method as sent ("GET").
  const std::string& Method() const { return method_; }
  // The request-target as sent, query included.
  const std::string& Target() const { return target_; }
  // The URL path, %XX escapes decoded; as sent, not cleaned (`ServeMux` redirects unclean paths).
  const std::string& Path() const { return path_; }
  // The query text after "?", as sent.
  const std::string& RawQuery() const { return rawQuery_; }
  // The query's pairs; pairs that do not parse are left out.
  const Values& Query() const;
  // The request's header fields.
  web::Header& Header() { return header_; }
  const web::Header& Header() const { return header_; }
  // The host the request is for: the host of an absolute target, else the Host header.
  const std::string& Host() const { return host_; }
  // The peer address, "host:port" ("[addr]:port" for IPv6; IPv4 peers of a dual-stack listener
  // show as IPv4).
  const std::string& RemoteAddr() const { return remoteAddr_; }
  // True when the request came over TLS.
  bool TLS() const { return tls_; }
  // The declared body length; -1 when unknown (chunked), 0 without a body.
  int64_t ContentLength() const { return contentLength_; }
  // The request's cookies as name and value pairs, in order.
  std::vector<std::pair<std::string, std::string>> Cookies() const;

  // The body, read incrementally. Reading raises on a broken connection, a read deadline or a
  // limit.
  Reader& Body() { return *body_; }
  // Takes the body out, leaving an empty one; with `SetBody` a layer can wrap it.
  std::unique_ptr<Reader> TakeBody();
  // Replaces the body.
  void SetBody(std::unique_ptr<Reader> body);
  // Limits the body to `maxBytes`: reading past it raises `BodyTooLarge`.
  void LimitBody(int64_t maxBytes);

  // Parses the query into `Form()`, and for POST, PUT and PATCH with the media type
  // application/x-www-form-urlencoded, the body (at most 10 MiB) into `PostForm()` and `Form()`
  // (body values before query values). Idempotent. Raises on a malformed query or body.
  void ParseForm();
  // Parses a multipart/form-data body (after `ParseForm`), keeping at most `maxMemory` bytes of
  // file parts in memory; its values are added to `Form()` and `PostForm()`. Idempotent. Raises
  // when the body is not multipart, is malformed, or passes a limit (`BodyTooLarge` included).
  void ParseMultipartForm(int64_t maxMemory);
  // The parsed query and body values (empty before `ParseForm`).
  const Values& Form() const { return form_; }
  // The parsed body values only.
  const Values& PostForm() const { return postForm_; }
  // The parsed multipart form, or nullptr.
  const MultipartForm* MultipartFormData() const { return multipart_.get(); }
  // The first value of the key in `Form()`, parsing forms first (a multipart form with 32 MiB in
  // memory); "" when absent or when parsing fails.
  std::string FormValue(std::string_view key);
  // A streaming reader over a multipart/form-data or multipart/mixed body. Raises when the body is
  // not multipart or has no boundary.
  std::unique_ptr<MultipartReader> MultipartBody();

  // A slot where a layer above attaches its per-request state.
  std::any& Context() { return context_; }

 private:
  std::string method_, target_, path_, rawQuery_, host_, remoteAddr_;
  web::Header header_;
  std::unique_ptr<Reader> body_;
  int64_t contentLength_;
  bool tls_ = false;
  mutable std::unique_ptr<Values> query_;
  bool formParsed_ = false;
  Values form_, postForm_;
  std::unique_ptr<MultipartForm> multipart_;
  std::any context_;
};

}  // namespace web
