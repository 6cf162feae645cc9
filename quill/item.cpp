/*
 * Produces the written form of a LogItem: a YAML sequence item holding a local time stamp, the
 * message, the attributes and, last of all, the call stack. Text holds the shared lock while it
 * builds the string, and Flush hands that string to WriteAll in one call; TakeAttr takes the lock
 * exclusively to remove an entry. The helpers all append into one output string: zero-padded
 * digits, the stamp, hexdump-style rows, indented blocks, and each value by its variant type.
 */
#include "quill/item.h"

#include <ctime>
#include <mutex>

#include "quill/lines.h"
#include "quill/write.h"

namespace quill {
namespace {

void AppendDigits(std::string& out, long v, int width) {
  char buf[20];
  // Digits are filled from the right, so unused leading places become '0'; digits beyond the width
  // are dropped, as in a five-digit year written with width 4.
  for (int i = width - 1; i >= 0; i--, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  out.append(buf, width);
}

// YYYYMMDD_HHMMSS.mmm and the zone as +hhmm, or Z at offset zero.
void AppendStamp(std::string& out, std::chrono::system_clock::time_point when) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
  time_t clock = std::chrono::system_clock::to_time_t(seconds);
  struct tm tm;
  localtime_r(&clock, &tm);
  AppendDigits(out, tm.tm_year + 1900, 4);
  AppendDigits(out, tm.tm_mon + 1, 2);
  AppendDigits(out, tm.tm_mday, 2);
  out += '_';
  AppendDigits(out, tm.tm_hour, 2);
  AppendDigits(out, tm.tm_min, 2);
  AppendDigits(out, tm.tm_sec, 2);
  out += '.';
  AppendDigits(out, millis, 3);
  // tm_gmtoff is in seconds east of UTC: +0800 is 28800 seconds, which is 480 minutes, written as
  // 08 and then 00.
  if (tm.tm_gmtoff == 0) {
    out += 'Z';
    return;
  }
  long offset = tm.tm_gmtoff / 60;
  out += offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  AppendDigits(out, offset / 60, 2);
  AppendDigits(out, offset % 60, 2);
}

// The lines `hexdump -C` prints for the bytes, without its closing offset line.
void AppendHexDump(std::string& out, const Bytes& bytes, std::string_view indent) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t offset = 0; offset < bytes.size(); offset += 16) {
    out += indent;
    // The offset is printed as eight hex digits, taking four bits at a time from the top, as
    // hexdump -C does.
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(offset >> shift) & 15];
    out += "  ";
    std::string chars;
    for (size_t i = 0; i < 16; i++) {
      if (offset + i < bytes.size()) {
        uint8_t b = bytes[offset + i];
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        out += ' ';
        chars += b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
      } else {
        out += "   ";
      }
      // An extra blank after the eighth byte splits each row into two groups of eight, and this
      // also happens on a short last row.
      if (i == 7) out += ' ';
    }
    out += " |" + chars + "|\n";
  }
}

void AppendBlock(std::string& out, const Lines& lines, std::string_view indent) {
  out += "|\n";
  for (const auto& line : lines) {
    out += indent;
    out += line;
    out += '\n';
  }
}

void AppendValue(std::string& out, const Value& v) {
  if (auto* text = std::get_if<std::string>(&v)) {
    out += *text;
    out += '\n';
  } else if (auto* lines = std::get_if<Lines>(&v)) {
    AppendBlock(out, *lines, "    ");
  } else if (auto* bytes = std::get_if<Bytes>(&v)) {
    out += "|\n";
    AppendHexDump(out, *bytes, "    ");
  } else if (auto* ref = std::get_if<Ref>(&v)) {
    // The reference is rendered at write time, and its result goes back through AppendValue, so
    // rendered multi-line text becomes a block.
    AppendValue(out, ref->Render());
  } else {
    out += '\n';
  }
}

}  // namespace

AttrMap LogItem::Attrs() const {
  std::shared_lock lock(mu_);
  return attr_;
}

std::optional<Value> LogItem::TakeAttr(const std::string& name) {
  std::unique_lock lock(mu_);
  auto it = attr_.find(name);
  if (it == attr_.end()) return std::nullopt;
  Value v = std::move(it->second);
  attr_.erase(it);
  return v;
}

std::string LogItem::Text() const {
  std::shared_lock lock(mu_);
  std::string out;
  out.reserve(64 + Mesg.size());
  out += "- ";
  AppendStamp(out, When);
  out += ": ";
  Lines lines = SplitLines(Mesg);
  if (lines.size() == 1) {
    out += lines[0];
    out += '\n';
  } else {
    AppendBlock(out, lines, "  ");
  }
  for (const auto& [name, value] : attr_) {
    // The call stack is skipped here and written after all other attributes; one that is not a
    // non-empty list of lines writes nothing.
    if (name == "callstack") continue;
    out += "  ";
    out += name;
    out += ": ";
    AppendValue(out, value);
  }
  auto stack = attr_.find("callstack");
  if (stack != attr_.end()) {
    auto* frames = std::get_if<Lines>(&stack->second);
    if (frames && !frames->empty()) {
      out += "  callstack:\n";
      for (const auto& frame : *frames) out += "  - " + frame + "\n";
    }
  }
  return out;
}

brisk::Err LogItem::Flush(int fd) const { return WriteAll(fd, Text()); }

}  // namespace quill
