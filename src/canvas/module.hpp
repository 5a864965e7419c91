#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.hpp"

namespace quarn::canvas {

// One item of a module.
struct ModuleItem {
  std::int64_t ID = 0;  // "id", left out when 0
  std::string Title;    // "title", left out when empty
  std::string Type;     // "type", left out when empty
  std::string URL;      // "html_url", left out when empty
};

// One module of a course. Its item list is absent when Canvas left "items" out (or sent
// null), which Canvas does for modules with many items; empty when Canvas sent [].
struct Module {
  std::int64_t ID = 0;                           // "id", left out when 0
  std::string Name;                              // "name", left out when empty
  std::optional<std::vector<ModuleItem>> Items;  // "items", left out when absent or empty
};

}  // namespace quarn::canvas

namespace quarn::json {

template <>
struct Fields<canvas::ModuleItem> {
  static constexpr std::string_view kName = "ModuleItem";
  static constexpr auto kList =
      std::make_tuple(Field("id", &canvas::ModuleItem::ID, kOmitEmpty),
                      Field("title", &canvas::ModuleItem::Title, kOmitEmpty),
                      Field("type", &canvas::ModuleItem::Type, kOmitEmpty),
                      Field("html_url", &canvas::ModuleItem::URL, kOmitEmpty));
};

template <>
struct Fields<canvas::Module> {
  static constexpr std::string_view kName = "Module";
  static constexpr auto kList = std::make_tuple(Field("id", &canvas::Module::ID, kOmitEmpty),
                                                Field("name", &canvas::Module::Name, kOmitEmpty),
                                                Field("items", &canvas::Module::Items, kOmitEmpty));
};

}  // namespace quarn::json
