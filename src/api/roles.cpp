// The role assignments of a group's members: the list, creation and removal.

#include <cstdint>
#include <vector>

#include "api/api.hpp"
#include "api/json.hpp"
#include "api/records.hpp"
#include "datastore/datastore.hpp"
#include "http/message.hpp"

namespace quarn::api {

void API::GroupsRoles(http::Request& r, http::Response& w) {
  // The group ID comes from the route; unlike POST and DELETE, listing makes no leader check.
  const std::int64_t group_id = ParseID(r.Var("id"));
  auto stored = dataStore_->RolesByGroupID(group_id);
  if (!stored) {
    http::Error(w, 500, stored.error().message());
    return;
  }
  // Each stored row is copied with only its ID, member and role definition; the group ID is not
  // carried into the reply.
  std::vector<Role> roles;
  roles.reserve(stored->size());
  for (const auto& s : *stored) {
    roles.push_back(Role{.ID = s.ID, .UserID = s.UserID, .RoleDefinitionID = s.RoleDefinitionID});
  }
  writeJSON(w, r, roles);
}

void API::GroupsRolesPOST(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  // Checked before decoding, so a body sent by a non-leader is never parsed; on false nothing more
  // is written here.
  if (!assertUserIsGroupLeader(w, r, group_id)) return;

  auto role = decodeJSON<Role>(r.body);
  if (!role) {
    http::Error(w, 400, "failed to decode payload: " + role.error().message());
    return;
  }
  // Member and role definition are stored as received; any "id" of the payload is disregarded.
  auto id = dataStore_->RolesSave(group_id, role->RoleDefinitionID, role->UserID);
  if (!id) {
    http::Error(w, 500, id.error().message());
    return;
  }
  // The ID from the store replaces whatever the payload held, so the reply shows the ID the role
  // was saved under.
  role->ID = *id;
  writeCreated(w, *role);
}

void API::GroupsRolesDELETE(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  const std::int64_t role_id = ParseID(r.Var("roleid"));
  if (!assertUserIsGroupLeader(w, r, group_id)) return;

  // The delete is keyed by both the group and the role ID taken from the route.
  if (auto deleted = dataStore_->RolesDelete(group_id, role_id); !deleted) {
    http::Error(w, 500, deleted.error().message());
    return;
  }
  writeEmpty(w);
}

}  // namespace quarn::api
