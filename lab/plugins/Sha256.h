// SHA-256 of a block of bytes (OpenSSL's libcrypto), as 64 lower-case hex digits:
// what a record keeps of a plugin's file, so a replay can tell whether it
// loads the very same library.
#pragma once

#include <string>
#include <string_view>

namespace sortbench::lab {

std::string Sha256Hex(std::string_view Bytes);

}  // namespace sortbench::lab
