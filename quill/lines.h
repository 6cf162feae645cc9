// Cleaning a text into the lines a log record shows.
//
// Trailing blanks, tabs, carriage returns and line feeds are removed; a carriage return, alone or
// before a line feed, ends a line like a line feed; every other white-space character becomes a
// blank; characters that are not printable (controls, format characters, unassigned code points)
// are dropped, and bytes that are not UTF-8 become U+FFFD. An empty text gives one empty line.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The cleaned lines of the text; never empty.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace quill
