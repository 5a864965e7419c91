#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

// An error as a value: the text names the failed step and its subject, then the cause
// ("failed to fetch group 7: ..."). A sentinel error (see ErrorKind) can be recognised
// by identity; an error made by wrapping another one has no identity of its own.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }

  // True when this error is the sentinel `kind` itself (not a wrapping of it).
  bool Is(const Error& sentinel) const noexcept {
    return kind_ != nullptr && kind_ == sentinel.kind_;
  }

  // A new error whose text is `prefix` followed by this error's text.
  Error Wrap(std::string_view prefix) const { return Error(std::string(prefix) + message_); }

  // Makes a sentinel: an error with an identity that copies keep and wrappings lose.
  static Error Sentinel(std::string message, const void* identity) {
    Error e(std::move(message));
    e.kind_ = identity;
    return e;
  }

 private:
  std::string message_;
  const void* kind_ = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace quarn

template <>
struct fmt::formatter<quarn::Error> : fmt::formatter<std::string_view> {
  auto format(const quarn::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
