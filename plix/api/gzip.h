// Gzip compression of replies for APIs with EnableGZIP.
//
// A GET whose Accept-Encoding mentions gzip gets "Content-Encoding: gzip" and a body compressed
// through a deflate stream taken from a process-wide pool (default level). Sending a status removes
// any Content-Length; empty writes pass through uncompressed. Finish flushes and closes the stream,
// reporting a failure as one line on standard error, and returns the stream to the pool.
// A GzipWriter belongs to one call's thread; the pool is thread-safe.
#pragma once

#include <memory>

#include "web/request.h"
#include "web/response.h"

namespace plix {

class GzipWriter : public web::ResponseWriter {
 public:
  // Sets Content-Encoding on `w` and compresses into it.
  explicit GzipWriter(web::ResponseWriter& w);
  ~GzipWriter() override;

  web::Header& Header() override { return w_.Header(); }
  void WriteHeader(int code) override;
  void Write(std::string_view data) override;
  void Flush() override;
  // Flushes and closes the compressed stream and gives the compressor back; idempotent.
  void Finish();

  struct Stream;

 private:
  void Deflate(std::string_view data, int mode);

  web::ResponseWriter& w_;
  std::unique_ptr<Stream> z_;
  bool headerSent_ = false;
};

// True when the request is a GET whose Accept-Encoding contains "gzip".
bool WantsGzip(const web::Request& r);

}  // namespace plix
