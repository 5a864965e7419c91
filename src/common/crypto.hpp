#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quarn::crypto {

// MD5 digest of `data` as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view data);

// Raw 20-byte HMAC-SHA1 of `data` under `key`.
std::string HmacSha1(std::string_view key, std::string_view data);

// Standard Base64 alphabet with "=" padding.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

// `n` bytes from OpenSSL's CSPRNG.
std::string RandomBytes(std::size_t n);

// Compares in time that depends only on the lengths, never on where the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

std::string HexEncode(std::string_view bytes);

}  // namespace quarn::crypto
