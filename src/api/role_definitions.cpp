// The role definitions a group keeps: the list, creation, change and removal.

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "api/api.hpp"
#include "api/json.hpp"
#include "api/records.hpp"
#include "datastore/datastore.hpp"
#include "http/message.hpp"

namespace quarn::api {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxDescBytes = 65535;

}  // namespace

// Lengths are counted in bytes of the UTF-8 text, as the columns store them.
bool RoleDefinition::isValid() const {
  return !Name.empty() && Name.size() <= kMaxNameBytes && Desc.size() <= kMaxDescBytes &&
         Weight != 0;
}

void API::GroupsRoleDefinitions(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  auto stored = dataStore_->RoleDefinitionsByGroupID(group_id);
  if (!stored) {
    http::Error(w, 500, stored.error().message());
    return;
  }
  std::vector<RoleDefinition> defs;
  defs.reserve(stored->size());
  for (auto& s : *stored) {
    defs.push_back(RoleDefinition{.ID = s.ID,
                                  .Name = std::move(s.Name),
                                  .Desc = std::move(s.Description),
                                  .Weight = s.Weight});
  }
  writeJSON(w, r, defs);
}

void API::GroupsRoleDefinitionsPOST(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  if (!assertUserIsGroupLeader(w, r, group_id)) return;

  auto def = decodeJSON<RoleDefinition>(r.body);
  if (!def) {
    http::Error(w, 400, "failed to decode payload: " + def.error().message());
    return;
  }
  if (!def->isValid()) {
    http::Error(w, 400, "role definition is not valid");
    return;
  }
  // Any "id" of the payload is disregarded: the database names the new row.
  auto id = dataStore_->RoleDefinitionSave(group_id, def->Name, def->Desc, def->Weight);
  if (!id) {
    http::Error(w, 500, id.error().message());
    return;
  }
  def->ID = *id;
  writeCreated(w, *def);
}

void API::GroupsRoleDefinitionsPUT(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  const std::int64_t role_def_id = ParseID(r.Var("roledefid"));
  if (!assertUserIsGroupLeader(w, r, group_id)) return;

  // A body that does not decode is the client's fault, as for the creation.
  auto def = decodeJSON<RoleDefinition>(r.body);
  if (!def) {
    http::Error(w, 400, "failed to decode payload: " + def.error().message());
    return;
  }
  if (def->ID != role_def_id) {
    http::Error(w, 400,
                fmt::format("id in payload does not match URL: {} != {}", def->ID, role_def_id));
    return;
  }
  if (!def->isValid()) {
    http::Error(w, 400, "role definition is not valid");
    return;
  }
  if (auto updated = dataStore_->RoleDefinitionUpdate(role_def_id, group_id, def->Name, def->Desc,
                                                      def->Weight);
      !updated) {
    http::Error(w, 500, updated.error().message());
    return;
  }
  writeEmpty(w);
}

void API::GroupsRoleDefinitionsDELETE(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  // The route lets any text through here; what is not a number names no row (0).
  const std::int64_t role_def_id = ParseID(r.Var("roledefid"));
  if (!assertUserIsGroupLeader(w, r, group_id)) return;

  if (auto deleted = dataStore_->RoleDefinitionDelete(group_id, role_def_id); !deleted) {
    http::Error(w, 500, deleted.error().message());
    return;
  }
  writeEmpty(w);
}

}  // namespace quarn::api
