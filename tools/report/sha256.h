// SHA-256 of a file or of bytes, as lower-case hex (Nettle).
#pragma once

#include <string>

namespace halvo_report {

std::string sha256_hex(const std::string &bytes);
// The 32 bytes of the digest.
std::string sha256_bytes(const std::string &bytes);
// Empty when the file cannot be read.
std::string sha256_file_hex(const std::string &path);

}  // namespace halvo_report
