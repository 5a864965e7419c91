#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn::http {

// Lexical path cleaning as Go's path.Clean: "/a//b/../c/" -> "/a/c", "" -> ".".
std::string CleanPath(std::string_view path);

// The last element of a path ("/a/b/" -> "b", "/" -> "/", "" -> ".").
std::string BasePath(std::string_view path);

// Decodes %XX escapes; nullopt when an escape is malformed. '+' stays '+'.
std::optional<std::string> PercentDecode(std::string_view text);

// Escapes a path for use in a URL as Go's url.URL{Path: p}.String() does.
std::string EscapePath(std::string_view path);

// Escapes the five HTML-special characters & < > " '.
std::string HtmlEscape(std::string_view text);

}  // namespace quarn::http
