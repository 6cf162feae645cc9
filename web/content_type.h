// Content types of files and bodies. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace web {

// The media type for a file extension such as ".html" (letter case ignored), text types with
// "; charset=utf-8"; "" for an unknown extension.
std::string TypeByExtension(std::string_view ext);

// The media type guessed from the first bytes of a body (at most 512 are looked at):
// "text/html; charset=utf-8", "image/png", "application/pdf", "text/plain; charset=utf-8", ...,
// and "application/octet-stream" when nothing fits.
std::string DetectContentType(std::string_view data);

}  // namespace web
