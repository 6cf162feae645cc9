// The integer syntax of API arguments: an optional sign, then decimal digits, or a base prefix
// 0x/0X (hexadecimal), 0o/0O (octal), 0b/0B (binary), or a plain leading 0 (octal); single
// underscores may separate digits (1_000, 0x_ff). Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace plix {

// The text as a signed 64-bit integer; raises `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range`.
int64_t ParseInt64(std::string_view text);

}  // namespace plix
