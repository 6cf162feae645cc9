// Reading a whole multipart form, with large file parts in temporary files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "brisk/brisk.h"
#include "web/internal.h"
#include "web/form.h"

namespace web {

namespace {

// Value parts may use this much beyond the memory budget.
constexpr int64_t kValueAllowance = 10 << 20;

// Raises an error whose text is the caller's description followed by the system message for the
// current errno, so it has to be called right after the failing call, before anything else can
// change errno.
[[noreturn]] void raiseErrno(const std::string& what) {
  brisk::Raise(brisk::Errorf("%s: %s", what, std::strerror(errno)));
}

// The loop is needed because write may accept fewer bytes than asked. A call interrupted by a
// signal (EINTR) is retried, and any other failure raises with the path named.
void writeAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t k = ::write(fd, data, n);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) raiseErrno("write " + path);
    data += k;
    n -= size_t(k);
  }
}

// Closes the descriptor it holds, if any.
struct fdGuard {
  int fd = -1;
  ~fdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// A file part held in memory is read from its buffered content. A part moved to disk is reopened
// read-only, so each call gets its own descriptor and read position.
std::unique_ptr<Reader> FileHeader::Open() const {
  if (tmpFile_.empty()) return StringReader(content_);
  int fd = ::open(tmpFile_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raiseErrno("open " + tmpFile_);
  return std::make_unique<FileReader>(fd);
}

// Only parts moved to disk have a path, so in-memory parts are skipped here.
MultipartForm::~MultipartForm() {
  for (auto& [name, files] : file) {
    for (const FileHeader& fh : files) {
      if (!fh.tmpFile_.empty()) ::unlink(fh.tmpFile_.c_str());
    }
  }
}

std::unique_ptr<MultipartForm> MultipartForm::Read(MultipartReader& reader, int64_t maxMemory) {
  auto form = std::make_unique<MultipartForm>();
  int64_t memoryLeft = maxMemory;
  // Values may go past the file budget by kValueAllowance. For example, with maxMemory at 32 MiB,
  // values may total 42 MiB, less whatever in-memory files have used.
  int64_t valueLeft = maxMemory + kValueAllowance;
  std::vector<char> buf(64 * 1024);
  while (Part* p = reader.NextPart()) {
    std::string name = p->FormName();
    // A part without a form-data name is skipped unread; the next NextPart call drains it.
    if (name.empty()) continue;
    std::string filename = p->FileName();
    if (filename.empty()) {
      std::string value;
      while (size_t n = p->Read(buf.data(), buf.size())) {
        value.append(buf.data(), n);
        // The size is checked after every chunk, so an oversized value raises as soon as it passes
        // the limit rather than after the whole value is read.
        if (int64_t(value.size()) > valueLeft) brisk::Raise(brisk::NewError("multipart: message too large"));
      }
      valueLeft -= int64_t(value.size());
      form->value.Add(name, value);
      continue;
    }
    // Keep the file in memory while it fits the budget; past it, move it to a temporary file.
    auto& files = form->file[name];
    files.emplace_back();
    FileHeader& fh = files.back();
    fh.filename = filename;
    fh.header = p->Header();
    fdGuard tmp;
    while (size_t n = p->Read(buf.data(), buf.size())) {
      fh.size += int64_t(n);
      // For example, with memoryLeft at 100 and two 60-byte chunks, the first stays in memory
      // (size 60). The second brings the size to 120, past 100, so the file moves to disk with
      // both chunks.
      if (tmp.fd < 0 && fh.size <= memoryLeft) {
        fh.content_.append(buf.data(), n);
        continue;
      }
      if (tmp.fd < 0) {
        std::string path = (std::filesystem::temp_directory_path() / "multipart-XXXXXX").string();
        tmp.fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (tmp.fd < 0) raiseErrno("create temporary file " + path);
        fh.tmpFile_ = path;
        // The bytes already buffered are written first, so the file keeps the part's byte order.
        // Swapping with an empty string then releases the buffer's memory, which clear would keep.
        writeAll(tmp.fd, fh.content_.data(), fh.content_.size(), path);
        std::string().swap(fh.content_);
      }
      writeAll(tmp.fd, buf.data(), n, fh.tmpFile_);
    }
    if (tmp.fd >= 0) {
      // The guard is cleared before closing, so if close fails and raises, the guard's destructor
      // does not close the descriptor a second time.
      int fd = std::exchange(tmp.fd, -1);
      if (::close(fd) != 0) raiseErrno("close " + fh.tmpFile_);
    } else {
      // Only files kept in memory are charged against both budgets; files moved to disk cost
      // nothing from either.
      memoryLeft -= fh.size;
      valueLeft -= fh.size;
    }
  }
  return form;
}

}  // namespace web
