/*
 * Parses and builds form-encoded query text, and keeps the parsed pairs in a Values vector whose
 * entries are found by linear search. Parsing goes through eachPair, which splits on "&" and
 * decodes each side with unescape. ParseQuery runs it in strict mode, so the first bad escape or
 * ";" raises a brisk::Err. ParseQueryLenient skips such pairs and appends to an existing Values.
 * Escaping goes the other way through unreserved and appendEscaped, and Encode sorts the keys
 * before joining them.
 */
#include "web/url.h"

#include <algorithm>

#include "brisk/brisk.h"

namespace web {

namespace {

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes, and "+" as a blank when `plus` is set; raises on an invalid escape.
std::string unescape(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // Both hex digits must exist: for "a%4" with i=1 and size 3, the test 3 < 3 fails, so hi and
      // lo are -1 and the error quotes "%4", cut to at most three characters.
      int hi = i + 2 < s.size() ? unhex(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? unhex(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        brisk::Raise(brisk::Errorf("invalid URL escape %q", std::string(s.substr(i, std::min<size_t>(3, s.size() - i)))));
      }
      // "%2F" gives hi=2 and lo=15, so 47, which is "/"; i += 2 skips the two digits before the
      // loop's own increment.
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

const char kHex[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  // The high nibble comes first, so byte 0xE9 becomes "%E9".
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Splits the query into its "&"-separated pairs and calls fn(key, value) on each decoded pair.
// A pair that fails to parse raises when `strict`, else it is skipped.
template <typename F>
void eachPair(std::string_view query, bool strict, F fn) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // In strict mode the raise leaves behind any pairs fn already received, so ParseQuery returns
    // nothing for the whole query.
    if (pair.find(';') != std::string_view::npos) {
      if (strict) brisk::Raise(brisk::NewError("invalid semicolon separator in query"));
      continue;
    }
    // Drops the empty pairs made by "a=1&&b=2" or a trailing "&". A pair without "=" keeps an
    // empty value, so "flag" gives key "flag" with value "".
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (strict) {
      fn(unescape(k, true), unescape(v, true));
      continue;
    }
    // Both sides are decoded before fn runs, so a bad escape in either the key or the value drops
    // the whole pair.
    std::string key, value;
    try {
      key = unescape(k, true);
      value = unescape(v, true);
    } catch (const brisk::Err&) {
      continue;
    }
    fn(std::move(key), std::move(value));
  }
}

}  // namespace

std::string Values::Get(std::string_view key) const {
  const auto* vs = Find(key);
  return vs && !vs->empty() ? vs->front() : "";
}

const std::vector<std::string>* Values::Find(std::string_view key) const {
  for (const Entry& e : entries_) {
    // Add and Set reuse an existing entry, so each key appears once and the first match is the
    // only one.
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

bool Values::Has(std::string_view key) const { return Find(key) != nullptr; }

void Values::Add(std::string_view key, std::string_view value) {
  for (Entry& e : entries_) {
    if (e.first == key) {
      e.second.emplace_back(value);
      return;
    }
  }
  // A new key goes to the end, which keeps keys in order of first appearance.
  entries_.push_back(Entry{std::string(key), {std::string(value)}});
}

void Values::Set(std::string_view key, std::string_view value) {
  for (Entry& e : entries_) {
    if (e.first == key) {
      e.second.assign(1, std::string(value));
      return;
    }
  }
  entries_.push_back(Entry{std::string(key), {std::string(value)}});
}

void Values::Del(std::string_view key) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; }),
                 entries_.end());
}

std::string Values::Encode() const {
  std::vector<const Entry*> sorted;
  for (const Entry& e : entries_) sorted.push_back(&e);
  // Keys compare bytewise. For example, entries b:["1"] and a:["x y","z"] encode to
  // "a=x+y&a=z&b=1".
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->first < b->first; });
  std::string out;
  for (const Entry* e : sorted) {
    std::string key = QueryEscape(e->first);
    for (const std::string& v : e->second) {
      if (!out.empty()) out.push_back('&');
      out += key;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

Values ParseQuery(std::string_view query) {
  Values out;
  eachPair(query, true, [&](std::string k, std::string v) { out.Add(k, v); });
  return out;
}

void ParseQueryLenient(std::string_view query, Values& into) {
  eachPair(query, false, [&](std::string k, std::string v) { into.Add(k, v); });
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) out.push_back(char(c));
    else if (c == ' ') out.push_back('+');
    else appendEscaped(out, c);
  }
  return out;
}

std::string QueryUnescape(std::string_view text) { return unescape(text, true); }

std::string PathEscape(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    // Keeps "/" and the listed sub-delimiters so a whole path passes through; a blank is not kept
    // and becomes %20, unlike the "+" of QueryEscape.
    bool keep = unreserved(c) || c == '/' || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' ||
                c == '=' || c == '@';
    if (keep) out.push_back(char(c));
    else appendEscaped(out, c);
  }
  return out;
}

std::string PathUnescape(std::string_view path) { return unescape(path, false); }

}  // namespace web
