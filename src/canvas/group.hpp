#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json.hpp"

namespace quarn::canvas {

// The leader of a group as Canvas nests it in the group.
struct GroupLeader {
  std::int64_t ID = 0;  // "id"
  std::string Name;     // "display_name"
};

// One Canvas group.
struct Group {
  std::int64_t ID = 0;               // "id"
  std::string Name;                  // "name"
  std::int64_t GroupCategoryID = 0;  // "group_category_id"
  // "group_category_name", or else "name" of the nested "group_category" record that
  // Canvas sends when asked with include[]=group_category.
  std::string GroupCategoryName;
  canvas::GroupLeader GroupLeader;  // "leader"; zero when null or missing
  std::int64_t CourseID = 0;        // "course_id"
};

}  // namespace quarn::canvas

namespace quarn::json {

template <>
struct Fields<canvas::GroupLeader> {
  static constexpr std::string_view kName = "GroupLeader";
  static constexpr auto kList = std::make_tuple(Field("id", &canvas::GroupLeader::ID),
                                                Field("display_name", &canvas::GroupLeader::Name));
};

}  // namespace quarn::json
