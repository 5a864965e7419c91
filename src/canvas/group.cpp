/*
 * Reads Canvas groups and their members through FetchList and FetchOne. GroupReply is the JSON
 * shape of one group, filled through the Fields specialisations below. ToGroup then turns it into
 * the public Group record. Both group readers share that conversion, and the member list is passed
 * on as FetchList returns it.
 */
#include <fmt/format.h>

#include "canvas/canvas.hpp"
#include "canvas/fetch.hpp"

namespace quarn::canvas {
namespace {

// The nested category record, whose name serves as a fallback for the category name.
struct GroupCategory {
  std::int64_t ID = 0;  // "id"
  std::string Name;     // "name"
};

// A group as Canvas sends it, with the nested category of include[]=group_category.
struct GroupReply {
  std::int64_t ID = 0;
  std::string Name;
  std::int64_t GroupCategoryID = 0;
  std::string GroupCategoryName;
  GroupCategory Category;
  canvas::GroupLeader Leader;
  std::int64_t CourseID = 0;

  // Rvalue-qualified because it moves the strings and the leader out, so the reply must not be
  // used afterwards.
  canvas::Group ToGroup() && {
    canvas::Group g;
    g.ID = ID;
    g.Name = std::move(Name);
    g.GroupCategoryID = GroupCategoryID;
    // The flat name wins when present. For example, "group_category_name":"" with
    // "group_category":{"name":"Labs"} gives "Labs".
    g.GroupCategoryName =
        GroupCategoryName.empty() ? std::move(Category.Name) : std::move(GroupCategoryName);
    g.GroupLeader = std::move(Leader);
    g.CourseID = CourseID;
    return g;
  }
};

}  // namespace
}  // namespace quarn::canvas

namespace quarn::json {

template <>
struct Fields<canvas::GroupCategory> {
  static constexpr std::string_view kName = "GroupCategory";
  static constexpr auto kList = std::make_tuple(Field("id", &canvas::GroupCategory::ID),
                                                Field("name", &canvas::GroupCategory::Name));
};

template <>
struct Fields<canvas::GroupReply> {
  static constexpr std::string_view kName = "Group";
  static constexpr auto kList = std::make_tuple(
      Field("id", &canvas::GroupReply::ID), Field("name", &canvas::GroupReply::Name),
      Field("group_category_id", &canvas::GroupReply::GroupCategoryID),
      Field("group_category_name", &canvas::GroupReply::GroupCategoryName),
      Field("group_category", &canvas::GroupReply::Category),
      Field("leader", &canvas::GroupReply::Leader),
      Field("course_id", &canvas::GroupReply::CourseID));
};

}  // namespace quarn::json

namespace quarn::canvas {

Result<std::vector<canvas::Group>> Client::CourseGroups(CourseID ID, bool isInstructor) const {
  std::string url = fmt::format("{}/courses/{}/groups?per_page=100", baseurl_, ID);
  // Non-instructors are limited to their own groups.
  if (!isInstructor) url = fmt::format("{}&only_own_groups=true", url);
  // The include[] parameter is percent-encoded and asks Canvas for the nested category used by
  // ToGroup.
  url += "&include%5B%5D=group_category";
  auto replies = FetchList<GroupReply>(url, "Canvas.CourseGroups");
  if (!replies) return std::unexpected(replies.error());
  std::vector<canvas::Group> groups;
  // A null list from Canvas gives an empty vector, not an error.
  if (*replies) {
    groups.reserve((*replies)->size());
    for (auto& r : **replies) groups.push_back(std::move(r).ToGroup());
  }
  return groups;
}

Result<canvas::Group> Client::Group(std::int64_t groupID) const {
  auto reply = FetchOne<GroupReply>(fmt::format("{}/groups/{}", baseurl_, groupID), "Canvas.Group",
                                    Transport::kWrapped);
  if (!reply) return std::unexpected(reply.error());
  return std::move(*reply).ToGroup();
}

// Returns the list unchanged, so a null reply stays absent for the caller.
Result<std::optional<std::vector<User>>> Client::GroupUsers(std::int64_t groupID) const {
  return FetchList<User>(fmt::format("{}/groups/{}/users?per_page=100", baseurl_, groupID),
                         "Canvas.GroupUsers");
}

}  // namespace quarn::canvas
