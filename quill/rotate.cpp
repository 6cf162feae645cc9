/*
 * Appends records to files named by each record's "basename" in one directory and rotates them by
 * size. Emit takes the base name and the record's text outside the lock; then, under mu_, fileFor
 * finds or opens the file, the text is written and counted, and a file that has reached split_
 * bytes goes to rotate, which closes it, renames it with a local-time stamp and counter, and hands
 * it to the housekeeper. Failures go to Report and never to the caller; a file erased from files_
 * is reopened by fileFor at its next record.
 */
#include "quill/rotate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "quill/frames.h"
#include "quill/write.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDefaultSplit = 10 * 1024 * 1024;
constexpr int64_t kDefaultKeep = 10;

// The base name that the record asks for: its "basename" text trimmed of blanks, else "log".
std::string BaseName(LogItem& record) {
  // TakeAttr removes the attribute, so it is never written.
  std::optional<Value> value = record.TakeAttr("basename");
  const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
  if (!text) return "log";
  size_t start = text->find_first_not_of(' ');
  if (start == std::string::npos) return "log";
  // Only blanks are trimmed, not tabs: "  access.log " becomes "access.log".
  return text->substr(start, text->find_last_not_of(' ') - start + 1);
}

// The local time as YYYYMMDD_HHMMSS.
std::string Stamp() {
  time_t now = std::time(nullptr);
  struct tm tm;
  // localtime_r does not share a static buffer between threads; the stamp uses the local zone.
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat counts a dangling symbolic link as an existing name.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::pair<std::shared_ptr<RotatedHandler>, brisk::Err> RotatedHandler::Open(const std::string& dir, int64_t split,
                                                                             int64_t keep) {
  std::error_code ec;
  // A relative path is made absolute now, so a later change of the working directory does not move
  // the files.
  fs::path abs = dir.empty() ? fs::current_path(ec) : fs::absolute(dir, ec);
  if (ec) return {nullptr, brisk::Errorf("%s: %s", dir, ec.message())};
  abs = abs.lexically_normal();
  // "/var/log/" keeps an empty filename after normalising, and parent_path drops it; "/" has no
  // relative path and stays as it is.
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  fs::create_directories(abs, ec);
  if (ec) return {nullptr, brisk::Errorf("mkdir %s: %s", abs.string(), ec.message())};
  // The constructor is private, so the handler is built with new instead of make_shared.
  auto handler = std::shared_ptr<RotatedHandler>(new RotatedHandler(
      abs.string(), split > 0 ? split : kDefaultSplit, keep > 0 ? keep : kDefaultKeep));
  return {handler, nullptr};
}

RotatedHandler::RotatedHandler(std::string dir, int64_t split, int64_t keep)
    : dir_(std::move(dir)), split_(split), housekeeper_(keep) {}

RotatedHandler::~RotatedHandler() {
  // Only files still open are closed; rotated files were erased from files_ already.
  for (const auto& [base, file] : files_) ::close(file.fd);
}

void RotatedHandler::Close() { housekeeper_.Close(); }

void RotatedHandler::Emit(const std::shared_ptr<LogItem>& record) {
  // The base name is taken before the text is rendered, so the text lacks it, and both happen
  // before the lock so rendering never holds it.
  std::string base = BaseName(*record);
  std::string text = record->Text();
  std::lock_guard lock(mu_);
  OpenFile* file = fileFor(base);
  // fileFor has already reported the failure; the record is dropped.
  if (!file) return;
  const std::string path = dir_ + "/" + base;
  // After a failed write the size is read back with fstat, since part of the text may have landed.
  if (brisk::Err err = WriteAll(file->fd, text)) {
    Report(brisk::Errorf("%s: %v", path, err));
    struct stat st;
    if (::fstat(file->fd, &st) != 0) {
      Report(brisk::Errorf("stat %s: %s", path, std::strerror(errno)));
      return;
    }
    file->size = st.st_size;
  } else {
    file->size += static_cast<int64_t>(text.size());
  }
  // Records are never split, so a file may pass split_ by up to one record: at split 100, size 90
  // and a 30-byte record it reaches 120 and then rotates.
  if (file->size >= split_) rotate(base, file->fd);
}

RotatedHandler::OpenFile* RotatedHandler::fileFor(const std::string& base) {
  if (auto it = files_.find(base); it != files_.end()) return &it->second;
  const fs::path path = fs::path(dir_) / base;
  std::error_code ec;
  // The base name may hold slashes, such as "app/access.log", so its directories are created
  // first.
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    Report(brisk::Errorf("mkdir %s: %s", path.parent_path().string(), ec.message()));
    return nullptr;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    Report(brisk::Errorf("open %s: %s", path.string(), std::strerror(errno)));
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Report(brisk::Errorf("stat %s: %s", path.string(), std::strerror(errno)));
    ::close(fd);
    return nullptr;
  }
  // The starting size comes from fstat, so a reopened file that already holds data keeps counting
  // from its real size.
  return &(files_[base] = OpenFile{fd, st.st_size});
}

void RotatedHandler::rotate(const std::string& base, int fd) {
  const std::string path = dir_ + "/" + base;
  // The entry is erased before closing so that the next record reopens the file even if close
  // fails; fd is passed by value because erasing frees the OpenFile it came from.
  files_.erase(base);
  if (::close(fd) != 0) {
    Report(brisk::Errorf("close %s: %s", path, std::strerror(errno)));
    return;
  }
  std::string stamp = Stamp();
  auto& [lastStamp, lastCounter] = lastRotation_[base];
  // Within the same second as the last rotation, counting resumes after the last counter; the
  // probe below also skips names left by earlier runs, plain or compressed.
  int counter = lastStamp == stamp ? lastCounter + 1 : 0;
  while (Exists(RotatedPath(path, stamp, counter)) || Exists(RotatedPath(path, stamp, counter) + ".gz")) counter++;
  std::string target = RotatedPath(path, stamp, counter);
  if (::rename(path.c_str(), target.c_str()) != 0) {
    Report(brisk::Errorf("rename %s %s: %s", path, target, std::strerror(errno)));
    return;
  }
  // The stamp and counter are stored only after a successful rename.
  lastStamp = stamp;
  lastCounter = counter;
  // The housekeeper is handed the base path, not the renamed one.
  housekeeper_.Submit(path);
}

}  // namespace quill
