// Instructors' verifications of groups.

#include <cstdint>
#include <memory>
#include <string>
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

constexpr const char* kDefaultVerifierName = "teacher";

const canvas::Client* CanvasClient(const http::Request& r) {
  const auto* client = r.context.Get<std::shared_ptr<canvas::Client>>(kCanvasClientKey);
  return client != nullptr ? client->get() : nullptr;
}

// The user's name as Canvas shows it to the requesting user, or "teacher" when Canvas
// does not tell it.
std::string VerifierName(const canvas::Client* client, std::int64_t user_id) {
  if (client == nullptr) return kDefaultVerifierName;
  auto user = client->UserByID(user_id);
  if (!user) return kDefaultVerifierName;
  return std::move(user->Name);
}

// True when Canvas places the group in the session's course. A failed lookup is a refusal
// too; the reason is logged either way.
bool GroupInSessionCourse(const http::Request& r, std::int64_t group_id) {
  const auto* user = r.context.Get<std::int64_t>(kUserIDKey);
  const auto* course = r.context.Get<std::int64_t>(kCourseIDKey);
  const std::int64_t user_id = user != nullptr ? *user : 0;
  const canvas::Client* client = CanvasClient(r);
  if (client == nullptr || course == nullptr) {
    Logf("API.GroupsVerificationsPOST: no Canvas client or course for user {}", user_id);
    return false;
  }
  auto group = client->Group(group_id);
  if (!group) {
    Logf("API.GroupsVerificationsPOST: {}", group.error().message());
    return false;
  }
  if (group->CourseID != *course) {
    Logf("API.GroupsVerificationsPOST: user {} may not verify group {} of course {} from course {}",
         user_id, group_id, group->CourseID, *course);
    return false;
  }
  return true;
}

}  // namespace

void API::GroupsVerifications(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  auto stored = dataStore_->VerificationsByGroupID(group_id);
  if (!stored) {
    http::Error(w, 500, stored.error().message());
    return;
  }
  const canvas::Client* client = CanvasClient(r);
  std::vector<Verification> verifications;
  verifications.reserve(stored->size());
  for (const auto& s : *stored) {
    verifications.push_back(Verification{.UserID = s.UserID,
                                         .UserName = VerifierName(client, s.UserID),
                                         .VerifyDate = s.VerifyDate});
  }
  writeJSON(w, r, verifications);
}

void API::GroupsVerificationsPOST(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  // Access first, so that a refused request's body is never read.
  if (!userIsInstructor(r)) {
    http::Error(w, 401, "Unauthorized");
    return;
  }
  // An instructor verifies only the groups of the course the session was launched from.
  if (!GroupInSessionCourse(r, group_id)) {
    http::Error(w, 401, "Unauthorized");
    return;
  }

  auto verification = decodeJSON<Verification>(r.body);
  if (!verification) {
    http::Error(w, 400, "failed to decode payload: " + verification.error().message());
    return;
  }
  const auto* session_user = r.context.Get<std::int64_t>(kUserIDKey);
  const std::int64_t user_id = session_user != nullptr ? *session_user : 0;
  if (session_user == nullptr || verification->UserID != user_id) {
    Logf("API.GroupsVerificationPOST: user {} tried to create verification for user {}", user_id,
         verification->UserID);
    http::Error(w, 401, "Unauthorized");
    return;
  }

  auto verified_at = dataStore_->VerificationSave(group_id, user_id);
  if (!verified_at) {
    http::Error(w, 500, verified_at.error().message());
    return;
  }
  // Date and name come from the service and Canvas, never from the payload.
  verification->VerifyDate = *verified_at;
  verification->UserName = VerifierName(CanvasClient(r), user_id);
  writeCreated(w, *verification);
}

}  // namespace quarn::api
