/*
 * Computes OAuth 1.0a HMAC-SHA1 signatures. percentEncode escapes bytes;
 * generateSignatureBaseString joins the method, the base URL and the sorted form parameters;
 * generateSigningKey joins the two secrets. generateOAuthSignature feeds the key and the base
 * string to HmacSha1 and encodes the result in Base64.
 */
#include "oauth/signature.hpp"

#include <cctype>

#include "common/crypto.hpp"

namespace quarn::oauth {

std::string percentEncode(std::string_view in) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // In the worst case every byte becomes three characters.
  out.reserve(in.size() * 3);
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High nibble first, then low: byte 0xC3 becomes "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::string generateSignatureBaseString(const http::Request& r, const Form& form) {
  // The form's names are already in ascending byte order.
  std::string params;
  for (const auto& [name, values] : form.values()) {
    // The signature itself is left out of the text it signs. For a repeated name, only the first
    // value enters.
    if (name == "oauth_signature") continue;
    if (!params.empty()) params.push_back('&');
    params += percentEncode(name);
    params.push_back('=');
    if (!values.empty()) params += percentEncode(values.front());
  }

  std::string method = r.method;
  // Upper-cases per byte, so "post" becomes "POST".
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::string scheme = r.headers.Get("X-Forwarded-Proto");
  if (scheme.empty()) scheme = "https";
  std::string host = r.headers.Get("X-Appengine-Default-Version-Hostname");
  if (host.empty()) host = r.host;
  // Uses the decoded path r.path, not the raw one. The host keeps any port and letter case it came
  // with.
  std::string base_url = scheme + "://" + host + r.path;

  // Names and values are encoded once and the joined string again, so a space in a value ends up
  // as "%2520" in the result.
  return method + "&" + percentEncode(base_url) + "&" + percentEncode(params);
}

std::string generateSigningKey(std::string_view consumerSecret, std::string_view tokenSecret) {
  return percentEncode(consumerSecret) + "&" + percentEncode(tokenSecret);
}

std::string generateOAuthSignature(const http::Request& r, const Form& form,
                                   std::string_view consumerSecret, std::string_view tokenSecret) {
  return crypto::Base64Encode(crypto::HmacSha1(generateSigningKey(consumerSecret, tokenSecret),
                                               generateSignatureBaseString(r, form)));
}

}  // namespace quarn::oauth
