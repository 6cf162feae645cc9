// Names and numbers in the framework's normal form.
//
// Every argument, parameter and context name goes through Key before it is stored or looked up,
// so "X-Site", " site " and "SITE" all name `site`. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "brisk/error.h"

namespace plix {

// The name with leading and trailing white space removed, then in lower case.
std::string Key(std::string_view name);

// The value as a signed 64-bit integer: integers of every width convert, floating-point values are
// cut toward zero (and held at the int64 limits). Any other kind, absent included, gives the error
// "Num: cannot cast '<type>' into 'int'".
std::pair<int64_t, brisk::Err> Num(const base::Arg& value);

}  // namespace plix
