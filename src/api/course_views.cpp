/*
 * Serves the read-only course views of the API. Each handler takes the course id, user id, roles
 * and Canvas client that SessionMW put into the request context, queries Canvas (and, for Groups,
 * the datastore) and writes the result as JSON. Groups merges Canvas's group list with lock flags
 * read in one datastore call; EducationalResources copies the modules of the configured education
 * course. Canvas and datastore errors are logged in full and answered with 500 and a short
 * message.
 */
#include <optional>
#include <unordered_map>
#include <vector>

#include "api/api.hpp"
#include "api/json.hpp"
#include "api/records.hpp"
#include "canvas/canvas.hpp"
#include "common/log.hpp"

namespace quarn::api {
namespace {

// Assumes that the context holds a client; a missing key would dereference null.
const std::shared_ptr<canvas::Client>& CanvasClient(const http::Request& r) {
  return *r.context.Get<std::shared_ptr<canvas::Client>>(kCanvasClientKey);
}

}  // namespace

void API::LaunchInfo(http::Request& r, http::Response& w) {
  api::LaunchInfo info;
  info.CourseID = *r.context.Get<std::int64_t>(kCourseIDKey);
  info.UserID = *r.context.Get<std::int64_t>(kUserIDKey);
  // IsInstructor comes from a case-insensitive search for instructor in the roles text.
  info.IsInstructor = userIsInstructor(r);
  writeJSON(w, r, info);
}

void API::Groups(http::Request& r, http::Response& w) {
  const auto& client = CanvasClient(r);
  const std::int64_t course_id = *r.context.Get<std::int64_t>(kCourseIDKey);
  // The second argument is true for instructors; the tests show a learner's request adding
  // only_own_groups=true, while an instructor's request asks for every group of course 7.
  auto canvas_groups = client->CourseGroups(course_id, userIsInstructor(r));
  if (!canvas_groups) {
    Logf("API.Groups: {}", canvas_groups.error().message());
    http::Error(w, 500, "failed to load groups");
    return;
  }

  // The lock flags of all listed groups in one read; groups without a record are unlocked.
  std::unordered_map<std::int64_t, bool> locked;
  // With no groups, the datastore is not asked at all.
  if (!canvas_groups->empty()) {
    std::vector<std::int64_t> ids;
    ids.reserve(canvas_groups->size());
    for (const auto& g : *canvas_groups) ids.push_back(g.ID);
    auto stored = dataStore_->GroupsByIDs(ids);
    if (!stored) {
      Logf("API.Groups: {}", stored.error().message());
      http::Error(w, 500, "failed to load group locked status");
      return;
    }
    for (const auto& s : *stored) locked[s.GroupID] = s.Locked;
  }

  std::vector<api::Group> groups;
  groups.reserve(canvas_groups->size());
  for (const auto& g : *canvas_groups) {
    api::Group out;
    out.ID = g.ID;
    // The category name comes first when there is one: category Team and group Blue give Team:
    // Blue.
    out.Name =
        g.GroupCategoryName.empty() ? g.Name : fmt::format("{}: {}", g.GroupCategoryName, g.Name);
    out.GroupLeaderID = g.GroupLeader.ID;
    out.GroupLeaderName = g.GroupLeader.Name;
    // A group that has no datastore record keeps the default Locked value.
    if (auto it = locked.find(g.ID); it != locked.end()) out.Locked = it->second;
    groups.push_back(std::move(out));
  }
  writeJSON(w, r, groups);
}

void API::GroupsUsers(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  auto users = CanvasClient(r)->GroupUsers(group_id);
  if (!users) {
    Logf("API.GroupsUsers: {}", users.error().message());
    http::Error(w, 500, "error fetching users from Canvas");
    return;
  }
  writeJSON(w, r, *users);
}

void API::EducationalResources(http::Request& r, http::Response& w) {
  // Zero means no education course is configured; the reply is then an empty list, [], and Canvas
  // is not asked.
  if (educationCourseID_ == 0) {
    writeJSON(w, r, std::vector<EducationalResourceModule>{});
    return;
  }
  auto modules = CanvasClient(r)->CourseModules(educationCourseID_);
  if (!modules) {
    Logf("API.EducationalResources: {}", modules.error().message());
    http::Error(w, 500, "Internal Server Error");
    return;
  }
  // No modules at all are written as null, not as an empty list.
  std::optional<std::vector<EducationalResourceModule>> out;
  for (const auto& m : *modules) {
    EducationalResourceModule em;
    em.Name = m.Name;
    // A module whose items are absent or empty keeps Items unset, so the tests show no items key
    // for it.
    if (m.Items && !m.Items->empty()) {
      em.Items.emplace();
      em.Items->reserve(m.Items->size());
      for (const auto& item : *m.Items) {
        em.Items->push_back({item.Title, item.Type, item.URL});
      }
    }
    if (!out) out.emplace();
    out->push_back(std::move(em));
  }
  writeJSON(w, r, out);
}

}  // namespace quarn::api
