// Members' approvals of their group's contract.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/api.hpp"
#include "api/json.hpp"
#include "api/records.hpp"
#include "canvas/canvas.hpp"
#include "common/log.hpp"
#include "datastore/datastore.hpp"
#include "http/message.hpp"

namespace quarn::api {

namespace {

// True when Canvas lists `user_id` among the members of the group. A failed lookup is a
// refusal too; the reason is logged either way.
bool IsGroupMember(const http::Request& r, std::int64_t user_id, std::int64_t group_id) {
  const auto* client = r.context.Get<std::shared_ptr<canvas::Client>>(kCanvasClientKey);
  if (client == nullptr || *client == nullptr) {
    Logf("API.GroupsApprovalsPOST: no Canvas client for user {}", user_id);
    return false;
  }
  auto users = (*client)->GroupUsers(group_id);
  if (!users) {
    Logf("API.GroupsApprovalsPOST: {}", users.error().message());
    return false;
  }
  const bool member =
      users->has_value() &&
      std::ranges::any_of(**users, [user_id](const canvas::User& u) { return u.ID == user_id; });
  if (!member) {
    Logf("API.GroupsApprovalsPOST: user {} is not a member of group {}", user_id, group_id);
  }
  return member;
}

}  // namespace

void API::GroupsApprovals(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  auto stored = dataStore_->ApprovalsByGroupID(group_id);
  if (!stored) {
    http::Error(w, 500, stored.error().message());
    return;
  }
  std::vector<Approval> approvals;
  approvals.reserve(stored->size());
  for (const auto& s : *stored) {
    approvals.push_back(Approval{.UserID = s.UserID, .ApproveDate = s.ApproveDate});
  }
  writeJSON(w, r, approvals);
}

void API::GroupsApprovalsPOST(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));

  auto approval = decodeJSON<Approval>(r.body);
  if (!approval) {
    http::Error(w, 400, "failed to decode payload: " + approval.error().message());
    return;
  }
  const auto* session_user = r.context.Get<std::int64_t>(kUserIDKey);
  const std::int64_t user_id = session_user != nullptr ? *session_user : 0;
  if (session_user == nullptr || approval->UserID != user_id) {
    Logf("API.GroupsApprovalsPOST: user {} tried to create approval for user {}", user_id,
         approval->UserID);
    http::Error(w, 401, "Unauthorized");
    return;
  }
  // Only a member of the group approves its contract.
  if (!IsGroupMember(r, user_id, group_id)) {
    http::Error(w, 401, "Unauthorized");
    return;
  }

  auto approved_at = dataStore_->ApprovalSave(group_id, user_id);
  if (!approved_at) {
    http::Error(w, 500, approved_at.error().message());
    return;
  }
  // The service dates the approval; a date in the payload has no effect.
  approval->ApproveDate = *approved_at;
  writeCreated(w, *approval);
}

}  // namespace quarn::api
