// Media types and multipart bodies.
//
// `MultipartReader` streams the parts of a multipart body one after the other without holding a
// part in memory; `ReadForm` reads a whole multipart form, keeping file parts in memory up to a
// byte budget and putting larger ones in temporary files, which the form removes when it is
// destroyed (for a request's form: when the request ends). Malformed input raises a `brisk::Err`.
// Readers and forms belong to one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/header.h"
#include "web/reader.h"
#include "web/url.h"

namespace web {

// The media type of a Content-Type-like value, in lower case ("multipart/form-data"), with its
// parameters (names in lower case, quoted values unquoted) stored into `params` when given.
// Raises "mime: no media type" for an empty value and a parse error for a malformed one.
std::string ParseMediaType(std::string_view value, std::map<std::string, std::string>* params = nullptr);

// One part of a multipart body: its header and its content as a reader.
class Part : public Reader {
 public:
  // The part's header fields.
  virtual const web::Header& Header() const = 0;
  // The "name" parameter of its Content-Disposition "form-data", or "".
  virtual std::string FormName() const = 0;
  // The last path element of its "filename" parameter, or "" when the part is not a file.
  virtual std::string FileName() const = 0;
};

// Reads the parts of a multipart body delimited by `boundary`.
class MultipartReader {
 public:
  MultipartReader(Reader& body, std::string boundary);
  ~MultipartReader();
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // The next part, or nullptr after the last one. The part stays valid until the next call;
  // what is left unread of it is skipped. Raises on malformed input.
  Part* NextPart();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A file part of a form read by `ReadForm`.
class FileHeader {
 public:
  std::string filename;  // the part's file name (last path element)
  web::Header header;    // the part's header fields
  int64_t size = 0;      // its length in bytes

  // A reader over the content, from memory or from its temporary file. Raises when the file
  // cannot be opened.
  std::unique_ptr<Reader> Open() const;
  // The temporary file holding the content, or "" when it is held in memory.
  const std::string& TempFile() const { return tmpFile_; }

 private:
  friend class MultipartForm;
  std::string content_;
  std::string tmpFile_;
};

// A parsed multipart form: its value parts and its file parts by form name. Destroying the form
// removes its temporary files.
class MultipartForm {
 public:
  MultipartForm() = default;
  ~MultipartForm();
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;

  Values value;
  std::map<std::string, std::vector<FileHeader>> file;

  // Reads every part. File parts are kept in memory while their total stays within `maxMemory`
  // bytes, else written whole to a temporary file in TMPDIR (or /tmp); value parts may use
  // `maxMemory` plus 10 MiB in all, beyond which it raises "multipart: message too large".
  static std::unique_ptr<MultipartForm> Read(MultipartReader& reader, int64_t maxMemory);
};

}  // namespace web
