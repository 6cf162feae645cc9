// The standard reason phrases of HTTP status codes ("Not Found" for 404).
#pragma once

#include <string_view>

namespace plix {

// The reason phrase of the code, or "" for a code without one. Callable from any thread.
std::string_view StatusText(int code);

}  // namespace plix
