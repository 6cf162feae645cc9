// Helpers for quill's tests: a private temporary directory, file contents, gzip contents, standard
// error capture and a fixed time zone. One test at a time per process.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace quill_test {

namespace fs = std::filesystem;

// A new directory below the system's temporary directory, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quill_test.XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string Gunzip(const fs::path& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return "<cannot open " + path.string() + ">";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, n);
  gzclose(gz);
  return out;
}

// Sets the process's time zone to a POSIX TZ rule such as "CST-8" (UTC+8, no tz database needed).
inline void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// The text with each record's time stamp at offset +0800 replaced by STAMP; a stamp of any other
// shape stays and so fails the comparison.
inline std::string Unstamp(const std::string& text) {
  static const std::regex stamp(R"((^|\n)- \d{8}_\d{6}\.\d{3}\+0800: )");
  return std::regex_replace(text, stamp, "$1- STAMP: ");
}

// Sends standard error to a file until Take() returns what was written.
class StderrCapture {
 public:
  explicit StderrCapture(const fs::path& file) : file_(file) {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  std::string Take() {
    Restore();
    return ReadFile(file_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_ = -1;
};

}  // namespace quill_test
