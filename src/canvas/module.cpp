/*
 * Reads the modules of a course with their items through FetchList. Modules that come back without
 * an item list are then filled one by one from the per-module items route.
 */
#include <fmt/format.h>

#include "canvas/canvas.hpp"
#include "canvas/fetch.hpp"

namespace quarn::canvas {

Result<std::vector<Module>> Client::CourseModules(std::int64_t courseID) const {
  auto modules = FetchList<Module>(
      fmt::format("{}/courses/{}/modules?include=items&per_page=100", baseurl_, courseID),
      "Canvas.CourseModules");
  if (!modules) return std::unexpected(modules.error());
  // A null module list reads as a course with no modules.
  if (!*modules) return std::vector<Module>{};
  std::vector<Module> list = std::move(**modules);
  // Canvas leaves "items" out for modules with many items; those are read one by one.
  for (auto& m : list) {
    if (m.Items) continue;
    auto items = CourseModuleItems(courseID, m.ID);
    if (!items) return std::unexpected(items.error());
    // If that fetch also answers null, Items stays absent.
    m.Items = std::move(*items);
  }
  return list;
}

Result<std::optional<std::vector<ModuleItem>>> Client::CourseModuleItems(
    std::int64_t courseID, std::int64_t moduleID) const {
  return FetchList<ModuleItem>(
      fmt::format("{}/courses/{}/modules/{}/items?per_page=100", baseurl_, courseID, moduleID),
      "Canvas.CourseModules");
}

}  // namespace quarn::canvas
