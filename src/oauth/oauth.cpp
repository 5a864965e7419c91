/*
 * Verifies OAuth 1.0a launches in a fixed order: nonce, then timestamp, then signature. The nonce
 * is recorded in the NonceSet before the timestamp checks, so a request that fails a later check
 * still uses up its nonce. Verify binds VerifyWith to one NonceSet for the process and to the
 * current Unix time. ParseInt64 reads timestamps strictly, and SaturatingSub keeps the age
 * calculation from overflowing.
 */
#include "oauth/oauth.hpp"

#include <limits>

#include "common/crypto.hpp"
#include "common/time.hpp"

namespace quarn::oauth {
namespace {

// A function-local static, built on the first call and shared by every Verify call after it.
NonceSet& ProcessNonces() {
  static NonceSet nonces;
  return nonces;
}

// On overflow, a - b can only have gone past the top when b is negative, so it clamps to max;
// otherwise it clamps to min. Example: now 1,760,000,000 minus INT64_MIN saturates to INT64_MAX.
std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

Result<std::int64_t> ParseInt64(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Failf("strconv.ParseInt: parsing {:?}: invalid syntax", s);
  // The bound on the magnitude is 2^63 for a negative number, so INT64_MIN can be read; otherwise
  // it is INT64_MAX.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Failf("strconv.ParseInt: parsing {:?}: invalid syntax", s);
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests that v * 10 + d stays within limit before computing it. After an overflow the loop
    // keeps scanning, so a later non-digit still reports invalid syntax rather than out of range.
    if (v > (limit - d) / 10) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  if (overflow) return Failf("strconv.ParseInt: parsing {:?}: value out of range", s);
  // Unsigned 0 - v wraps to the two's-complement value; for v = 2^63 the cast yields INT64_MIN.
  if (negative) return static_cast<std::int64_t>(0 - v);
  return static_cast<std::int64_t>(v);
}

Status VerifyWith(NonceSet& nonces, std::int64_t now, const http::Request& r, const Form& form,
                  std::string_view consumerSecret, std::string_view tokenSecret) {
  const std::string nonce = form.Get("oauth_nonce");
  if (nonce.empty()) return Fail("oauth nonce is missing");

  const std::string ts_text = form.Get("oauth_timestamp");
  // An empty or unreadable timestamp passes nullptr to Insert, which then keeps the nonce as if
  // the timestamp were now. Its error is reported only after the nonce is recorded.
  auto ts = ts_text.empty() ? Result<std::int64_t>(std::unexpected(Error())) : ParseInt64(ts_text);
  if (!nonces.Insert(nonce, ts ? &*ts : nullptr, now)) {
    return Fail("oauth nonce has already been seen");
  }

  if (ts_text.empty()) return Fail("oauth timestamp is missing");
  if (!ts) return Failf("oauth timestamp must be an integer value: {}", ts.error());

  // A positive diff means the timestamp is in the past. The accepted range is -60 to 300
  // inclusive.
  const std::int64_t diff = SaturatingSub(now, *ts);
  if (diff < -NonceSet::kMaxAheadSeconds) {
    return Failf("oauth timestamp is from the future: now {}, ts {}, diff {}", now, *ts, diff);
  }
  if (diff > NonceSet::kMaxAgeSeconds) {
    return Failf("oauth timestamp is older than five minutes ({} seconds)", diff);
  }

  const std::string expected = generateOAuthSignature(r, form, consumerSecret, tokenSecret);
  const std::string received = form.Get("oauth_signature");
  // ConstantTimeEquals compares the received signature with the expected one, which is computed
  // over every parameter except oauth_signature.
  if (!crypto::ConstantTimeEquals(received, expected)) {
    return Failf("oauth signature does not match, {} != {}", received, expected);
  }
  return {};
}

Status Verify(const http::Request& r, const Form& form, std::string_view consumerSecret,
              std::string_view tokenSecret) {
  return VerifyWith(ProcessNonces(), Time::Now().Unix(), r, form, consumerSecret, tokenSecret);
}

}  // namespace quarn::oauth
