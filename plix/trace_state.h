// The trace state of a call: the W3C "tracestate" entries, key=value, most recently set first.
//
// Keys are a simple key (1 to 256 characters) or tenant@system (1 to 241 and 1 to 14); each part
// starts with a digit or a-z and goes on with digits, a-z and * - / _. Values are 1 to 256
// printable ASCII characters other than "," and "=", trailing blanks removed.
// A TraceStates is guarded by its own mutex and may be used from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "brisk/error.h"

namespace plix {

// The key trimmed of white space, or the error that the key breaks.
std::pair<std::string, brisk::Err> CheckTraceStateKey(std::string_view key);
// The value without trailing blanks, or the error that the value breaks.
std::pair<std::string, brisk::Err> CheckTraceStateValue(std::string_view value);

class TraceStates {
 public:
  // Checks both and stores the entry as the most recent one (replacing one of the same key).
  brisk::Err Set(std::string_view key, std::string_view value);
  // The value of the key, or "".
  std::string Get(const std::string& key) const;
  // "k1=v1,k2=v2", most recently set first; "" when empty.
  std::string Text() const;
  void Clear();

 private:
  struct Entry {
    std::string value;
    uint16_t order;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
  uint16_t counter_ = 0;
};

}  // namespace plix
