// The record handler that appends records to rotating files in one directory.
//
// A record goes to the file named by its "basename" attribute, a text trimmed of blanks; absent,
// blank or not a text means "log". The attribute is removed before the record is written. Files
// are opened on first use (directories created as needed, mode 0777; files 0666, both before the
// umask). After a record is written whole, a file that has reached `split` bytes is closed and
// renamed to NAME.STAMP (see quill/housekeeper.h for the names and the compression and pruning
// that follow), and the next record for that name starts a new file. A file that could not be
// written, closed or renamed is reopened at its next record.
//
// Failures never reach the caller: they are reported on standard error as "ERROR: quill: ..." with
// the caller's call stack, and a record that cannot be written is dropped.
//
// Threading: Emit may be called from any thread; one lock serialises writing, the size check and
// the rename. Compression runs on the housekeeping thread and never holds that lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "brisk/error.h"
#include "quill/housekeeper.h"
#include "quill/log.h"

namespace quill {

class RotatedHandler : public Handler {
 public:
  // A handler writing into `dir` (made absolute and created with its parents), rotating at
  // `split` bytes (0 or less: 10 MiB) and keeping `keep` files per name (0 or less: 10); or the
  // error that made the directory unusable.
  static std::pair<std::shared_ptr<RotatedHandler>, brisk::Err> Open(const std::string& dir, int64_t split,
                                                                      int64_t keep);
  ~RotatedHandler() override;

  void Emit(const std::shared_ptr<LogItem>& record) override;
  // Finishes the compression already handed over and stops the housekeeping thread.
  void Close() override;

 private:
  RotatedHandler(std::string dir, int64_t split, int64_t keep);
  // A file open for appending, and its size: read once at opening, then counted as records are
  // written, and read again after a failed write.
  struct OpenFile {
    int fd = -1;
    int64_t size = 0;
  };

  // The open file for the base name, opening it if needed; nullptr after a reported failure.
  OpenFile* fileFor(const std::string& base);
  // Closes and renames the file, and hands it to the housekeeping.
  void rotate(const std::string& base, int fd);

  const std::string dir_;
  const int64_t split_;
  std::mutex mu_;
  std::map<std::string, OpenFile> files_;  // by base name
  // Per base name, the STAMP and counter of its latest rotation, so that two rotations within
  // one second get distinct names.
  std::map<std::string, std::pair<std::string, int>> lastRotation_;
  Housekeeper housekeeper_;
};

}  // namespace quill
