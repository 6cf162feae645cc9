/*
 * Maps file extensions and leading body bytes to media types. TypeByExtension lower-cases the
 * extension and binary-searches a table kept sorted by extension. DetectContentType looks at no
 * more than the first 512 bytes. It checks HTML tags and an XML declaration after leading
 * whitespace, then fixed byte signatures at the very start, then a RIFF/WEBP container. If none
 * match, it answers plain text when no control byte is present, else octet-stream. The first check
 * that matches wins, so HTML beats every signature.
 */
#include "web/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace web {

namespace {

struct extType {
  std::string_view ext, type;
};

// Sorted by extension for binary search.
constexpr std::array kTypes{
    extType{".asc", "application/pgp-keys"},
    extType{".avif", "image/avif"},
    extType{".bz2", "application/x-bzip2"},
    extType{".css", "text/css; charset=utf-8"},
    extType{".csv", "text/csv; charset=utf-8"},
    extType{".deb", "application/vnd.debian.binary-package"},
    extType{".gif", "image/gif"},
    extType{".gpg", "application/pgp-signature"},
    extType{".gz", "application/gzip"},
    extType{".htm", "text/html; charset=utf-8"},
    extType{".html", "text/html; charset=utf-8"},
    extType{".ico", "image/vnd.microsoft.icon"},
    extType{".jpeg", "image/jpeg"},
    extType{".jpg", "image/jpeg"},
    extType{".js", "text/javascript; charset=utf-8"},
    extType{".json", "application/json"},
    extType{".md", "text/markdown; charset=utf-8"},
    extType{".mjs", "text/javascript; charset=utf-8"},
    extType{".pdf", "application/pdf"},
    extType{".png", "image/png"},
    extType{".sig", "application/pgp-signature"},
    extType{".svg", "image/svg+xml"},
    extType{".tar", "application/x-tar"},
    extType{".txt", "text/plain; charset=utf-8"},
    extType{".wasm", "application/wasm"},
    extType{".webp", "image/webp"},
    extType{".xml", "text/xml; charset=utf-8"},
    extType{".xz", "application/x-xz"},
    extType{".zip", "application/zip"},
    extType{".zst", "application/zstd"},
};

// These bytes are skipped before the HTML and XML checks only; the signature checks use the
// untrimmed data.
bool isWhite(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// A byte that never appears in text (control characters other than tab, line ends, form feed, escape).
bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

// substr clamps, so data shorter than the prefix simply compares unequal.
bool hasPrefix(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

// An HTML tag at the start (letter case ignored) followed by a blank or ">".
bool htmlTag(std::string_view data, std::string_view tag) {
  // At least one byte must follow the tag, so data that ends right after "<HTML" does not match.
  if (data.size() <= tag.size()) return false;
  for (size_t i = 0; i < tag.size(); i++) {
    // The tags are stored in upper case and each data byte is upper-cased. "<html>" thus matches
    // "<HTML", while "<ABBR" fails "<A" because 'B' follows.
    if (std::toupper(static_cast<unsigned char>(data[i])) != tag[i]) return false;
  }
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

struct signature {
  std::string_view prefix, type;
};

// Entries with NUL bytes are built with explicit lengths, because a plain literal would end at the
// first NUL.
constexpr std::array kSignatures{
    signature{"%PDF-", "application/pdf"},
    signature{"%!PS-Adobe-", "application/postscript"},
    signature{"\xFE\xFF", "text/plain; charset=utf-16be"},
    signature{"\xFF\xFE", "text/plain; charset=utf-16le"},
    signature{"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    signature{"GIF87a", "image/gif"},
    signature{"GIF89a", "image/gif"},
    signature{"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    signature{"\xFF\xD8\xFF", "image/jpeg"},
    signature{"BM", "image/bmp"},
    signature{std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    signature{"\x1F\x8B\x08", "application/x-gzip"},
    signature{"PK\x03\x04", "application/zip"},
    signature{std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
    signature{std::string_view("\xFD" "7zXZ\x00", 6), "application/x-xz"},
    signature{"BZh", "application/x-bzip2"},
    signature{std::string_view("\x00" "asm", 4), "application/wasm"},
    signature{"OggS", "application/ogg"},
    signature{"ID3", "audio/mpeg"},
};

constexpr std::array<std::string_view, 17> kHTMLTags{
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--",
};

}  // namespace

std::string TypeByExtension(std::string_view ext) {
  std::string lower(ext);
  // Lower-casing lets ".HTML" find ".html".
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // lower_bound finds the first entry not less than the key, and only an exact match counts.
  // ".htm" finds its entry, while ".h" lands on ".htm", is unequal and yields "".
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), lower,
                             [](const extType& t, const std::string& e) { return t.ext < e; });
  return it != kTypes.end() && it->ext == lower ? std::string(it->type) : "";
}

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, 512);
  size_t first = 0;
  while (first < data.size() && isWhite(data[first])) first++;
  std::string_view text = data.substr(first);
  for (std::string_view tag : kHTMLTags) {
    if (htmlTag(text, tag)) return "text/html; charset=utf-8";
  }
  if (hasPrefix(text, "<?xml")) return "text/xml; charset=utf-8";
  for (const signature& s : kSignatures) {
    if (hasPrefix(data, s.prefix)) return std::string(s.type);
  }
  // Needs "RIFF" at offset 0 and "WEBPVP" at offsets 8 to 13, so at least 14 bytes.
  if (data.size() >= 14 && hasPrefix(data, "RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  // none_of is true on empty data, so an empty body passes every earlier check unmatched and is
  // reported as text/plain.
  if (std::none_of(data.begin(), data.end(), [](char c) { return isBinary(static_cast<unsigned char>(c)); })) {
    return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

}  // namespace web
