#include "api/json.hpp"

#include <limits>

namespace quarn::api {

std::int64_t ParseID(std::string_view text) {
  constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (text.empty()) return 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Digits are read left to right; an overflow ends the reading at once with the bound,
  // even when a character that is not a digit follows.
  std::uint64_t n = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > kMaxU64 / 10 || n * 10 > kMaxU64 - d) {
      overflow = true;
      break;
    }
    n = n * 10 + d;
  }
  if (overflow) return negative ? kMin : kMax;
  if (!negative) {
    return n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
  }
  if (n > static_cast<std::uint64_t>(kMax) + 1) return kMin;
  return n == static_cast<std::uint64_t>(kMax) + 1 ? kMin : -static_cast<std::int64_t>(n);
}

}  // namespace quarn::api
