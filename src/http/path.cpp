/*
 * Pure string helpers for request paths with no shared state. CleanPath folds empty, "." and ".."
 * segments. BasePath takes the last element. PercentDecode and EscapePath convert to and from %XX
 * form using the file-local HexValue and KeepInPath. HtmlEscape makes text safe to place inside
 * HTML.
 */
#include "http/path.hpp"

#include <vector>

namespace quarn::http {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  // Only a rooted path may drop leading "..": "/../a" cleans to "/a", while "../a" keeps its "..".
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // Moving past the slash; on the last segment j equals size, so i becomes size + 1 and the loop
    // ends.
    i = j + 1;
    // Empty segments come from doubled or trailing slashes ("a//b/"), and are skipped like ".".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the previous element unless that element is itself a kept "..". For
      // example, "a/../../b" pops "a", then keeps "..", giving "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // Happens only for unrooted input that cancels itself, e.g. "a/.." leaves no parts; a rooted
  // path yields at least "/".
  if (out.empty()) return ".";
  return out;
}

std::string BasePath(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trimming stops at one byte, so "///" becomes "/", which is its own base.
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  // With no slash the whole trimmed text is the base, e.g. "b/" gives "b".
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

namespace {

// Returns -1 for a non-hex byte, so the caller checks both digits of an escape with one test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes copied through unescaped; every other byte, including space, '%', '?' and '#', becomes
// %XX.
bool KeepInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // An escape needs two bytes after the '%': "%4" at the end of the text fails, while "%41"
    // succeeds.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]);
    int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example "%2F" gives 2*16+15 = 47, a '/', so decoded text can contain slashes that were
    // not separators.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Iterating as unsigned char keeps c >> 4 within 0..15 for bytes of 0x80 and above, e.g. 0xE9
  // becomes "%E9".
  for (unsigned char c : path) {
    if (KeepInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  // A colon in the first segment would read as a scheme.
  auto slash = out.find('/');
  auto colon = out.find(':');
  // For example "a:b/c" becomes "./a:b/c", while "/a:b" is left alone because its slash comes
  // first.
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    out.insert(0, "./");
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        // Quotes use numeric character references.
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace quarn::http
