// FileServer: serves the files below a root directory.
//
// The request path is cleaned and resolved below the root; a path with ".." elements is answered
// 400 "invalid URL path", and a path whose resolution would leave the root (".." or a symbolic
// link pointing outside) is answered 404 like a missing file. A file is sent with a content type
// from its extension, else from its first 512 bytes, with Last-Modified and "Accept-Ranges: bytes";
// If-Unmodified-Since answers 412, If-Modified-Since 304; one byte range answers 206 with
// Content-Range, several 206 multipart/byteranges, unsatisfiable ones 416 (If-Range with a date
// keeps ranges only for an unchanged file). A directory path without a trailing "/" is redirected
// to one with it (a file path with one, to one without), a path ending in "/index.html" to its
// directory; a directory answers with its index.html, else with an HTML list of its entries
// (sorted, names escaped). A missing file is 404, an unreadable one 403. Files are streamed, never
// read whole; plain connections send them with sendfile(2).
//
// The server holds no state besides its root; it may serve any number of requests at once.
#pragma once

#include <string>

#include "web/handler.h"

namespace web {

class FileServer : public Handler {
 public:
  // Serves the tree below `root` (a directory path).
  explicit FileServer(std::string root);
  void ServeHTTP(ResponseWriter& w, Request& r) override;

 private:
  std::string root_;
};

}  // namespace web
