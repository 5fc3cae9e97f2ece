// Windows-1251, the single-byte code page of the log file.
#pragma once

#include <string>
#include <string_view>

namespace sortbench::platform {

// Converts UTF-8 text to Windows-1251. A character the code page lacks
// becomes '?'; invalid UTF-8 bytes become '?' too.
std::string Utf8ToCp1251(std::string_view Utf8);

// Converts Windows-1251 bytes to UTF-8 (byte 0x98, undefined, becomes U+FFFD).
std::string Cp1251ToUtf8(std::string_view Cp1251);

}  // namespace sortbench::platform
