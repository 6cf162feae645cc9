// One log record, and its written form.
//
// A record holds the time of the call, the filled message and the attributes that the message
// template did not use. `Flush` writes it as one item of a YAML sequence, the time stamp first:
//
//   - 20251111_151945.123+0800: connect failed
//     chan: beta
//     hosts: |
//       alpha.example
//       beta.example
//     callstack:
//     - (kestrel/server/scan.cpp:42) kestrel::scanPool(...)
//
// The time stamp is local time; its zone reads +hhmm, or Z at offset zero. A message of several
// lines is written as a block ("|" and lines indented by two blanks). Attributes follow in byte
// order of names: a text on the same line; a list of texts or bytes (as a canonical hex dump) as a
// block indented by four blanks; a reference rendered now and written by the same rules; any other
// value as nothing. The attribute "callstack" comes last, one frame per line.
//
// Threading: each record carries a read-write lock; Attrs and Flush read under it and TakeAttr
// writes under it, so one record may be used from several threads.
#pragma once

#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>

#include "brisk/error.h"
#include "quill/value.h"

namespace quill {

class LogItem {
 public:
  LogItem(std::chrono::system_clock::time_point when, std::string mesg, AttrMap attrs)
      : When(when), Mesg(std::move(mesg)), attr_(std::move(attrs)) {}

  const std::chrono::system_clock::time_point When;  // time of the call
  const std::string Mesg;                            // the filled message

  // A copy of the attributes.
  AttrMap Attrs() const;
  // Removes the attribute and returns its value; empty when there is none.
  std::optional<Value> TakeAttr(const std::string& name);
  // Writes the record to the file descriptor in one write; returns the write error, or none.
  brisk::Err Flush(int fd) const;
  // The written form of the record.
  std::string Text() const;

 private:
  mutable std::shared_mutex mu_;
  AttrMap attr_;
};

}  // namespace quill
