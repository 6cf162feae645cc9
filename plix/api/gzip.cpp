/*
 * Compresses a reply into gzip on the fly by wrapping another response writer. Each GzipWriter
 * takes a zlib deflate stream from a process-wide pool when it is built and gives it back in
 * Finish, which the destructor also calls. Writes and flushes all go through Deflate, which drains
 * compressed output into the wrapped writer in fixed-size chunks. The pool is a mutex-guarded list
 * of reset streams, so a stream is only ever used by one writer at a time.
 */
#include "plix/api/gzip.h"

#include <zlib.h>

#include <iostream>
#include <mutex>
#include <vector>

#include "brisk/brisk.h"

namespace plix {

struct GzipWriter::Stream {
  z_stream z{};
  Stream() {
    // A window of 15 plus 16 makes zlib write a gzip header and trailer rather than a zlib one.
    brisk::Assert(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK,
                  "plix: gzip: deflateInit2 failed");
  }
  ~Stream() { deflateEnd(&z); }
};

namespace {

struct Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<GzipWriter::Stream>> free;
};

Pool& pool() {
  // The pool is never destroyed, so it stays usable while static destructors run.
  static Pool* p = new Pool;
  return *p;
}

std::unique_ptr<GzipWriter::Stream> Take() {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    if (!p.free.empty()) {
      auto s = std::move(p.free.back());
      p.free.pop_back();
      return s;
    }
  }
  return std::make_unique<GzipWriter::Stream>();
}

void Give(std::unique_ptr<GzipWriter::Stream> s) {
  // A stream that cannot be reset is not pooled; the unique_ptr then destroys it and deflateEnd
  // runs.
  if (deflateReset(&s->z) != Z_OK) return;
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  p.free.push_back(std::move(s));
}

}  // namespace

bool WantsGzip(const web::Request& r) {
  return r.Method() == "GET" && r.Header().Get("Accept-Encoding").find("gzip") != std::string::npos;
}

GzipWriter::GzipWriter(web::ResponseWriter& w) : w_(w), z_(Take()) { w_.Header().Set("Content-Encoding", "gzip"); }

GzipWriter::~GzipWriter() { Finish(); }

void GzipWriter::WriteHeader(int code) {
  // Only the first status removes Content-Length, since the compressed length differs from any
  // declared one.
  if (!headerSent_) w_.Header().Del("Content-Length");
  headerSent_ = true;
  w_.WriteHeader(code);
}

void GzipWriter::Write(std::string_view data) {
  if (data.empty()) {
    w_.Write(data);
    return;
  }
  // The compressed length differs from any length the handler declared.
  if (!headerSent_) WriteHeader(200);
  Deflate(data, Z_NO_FLUSH);
}

void GzipWriter::Flush() {
  Deflate({}, Z_SYNC_FLUSH);
  w_.Flush();
}

void GzipWriter::Deflate(std::string_view data, int mode) {
  z_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z_->z.avail_in = static_cast<uInt>(data.size());
  char buf[16 * 1024];
  int rc;
  // Repeats while the 16 KiB buffer came back full (for example 40 KiB of output takes two full
  // rounds and one partial one), and under Z_FINISH until zlib reports the stream end.
  do {
    z_->z.next_out = reinterpret_cast<Bytef*>(buf);
    z_->z.avail_out = sizeof buf;
    rc = deflate(&z_->z, mode);
    brisk::Assert(rc != Z_STREAM_ERROR, "gzip: deflate failed");
    size_t n = sizeof buf - z_->z.avail_out;
    if (n > 0) w_.Write(std::string_view(buf, n));
  } while (z_->z.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
}

void GzipWriter::Finish() {
  // z_ is emptied when the stream is given back, so later calls, including the destructor's, do
  // nothing.
  if (!z_) return;
  auto report = [](const char* what) {
    return [what](brisk::Err e) {
      if (e) std::cerr << what << " " << e->Text() << std::endl;
      return brisk::Err();
    };
  };
  // Failures are printed rather than raised, so finishing from the destructor does not propagate
  // an error.
  brisk::Catch(report("plix.api.gz.Flush():"), [&] { Deflate({}, Z_SYNC_FLUSH); });
  brisk::Catch(report("plix.api.gz.Close():"), [&] { Deflate({}, Z_FINISH); });
  Give(std::move(z_));
}

}  // namespace plix
