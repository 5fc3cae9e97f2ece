// Windows-1251, the single-byte code page of the log file.
#pragma once

#include <string>
#include <string_view>

namespace sortbench::platform {

// Converts UTF-8 text to Windows-1251. A character the code page lacks
// becomes '?'; invalid UTF-8 bytes become '?' too.
std::string Utf8ToCp1251(std::string_view Utf8);

}  // namespace sortbench::platform
