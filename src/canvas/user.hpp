#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json.hpp"

namespace quarn::canvas {

// One Canvas user. Written out unchanged by the group-members route, both keys always.
struct User {
  std::int64_t ID = 0;  // "id"
  std::string Name;     // "name"
};

}  // namespace quarn::canvas

namespace quarn::json {

template <>
struct Fields<canvas::User> {
  static constexpr std::string_view kName = "User";
  static constexpr auto kList =
      std::make_tuple(Field("id", &canvas::User::ID), Field("name", &canvas::User::Name));
};

}  // namespace quarn::json
