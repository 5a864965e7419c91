#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datastore/datastore.hpp"
#include "http/handler.hpp"
#include "oauth2/oauth2.hpp"
#include "router/router.hpp"
#include "session/memory_session.hpp"
#include "tokenstorage/token_storage.hpp"

namespace quarn::api {

// Key of a value in an API request's context. Distinct from plain texts and other key
// types: a value stored under a ContextKey is found only by a ContextKey of the same text.
struct ContextKey {
  const char* name;
};
inline constexpr ContextKey kCanvasClientKey{"canvasClient"};  // std::shared_ptr<canvas::Client>
inline constexpr ContextKey kCourseIDKey{"courseID"};          // std::int64_t
inline constexpr ContextKey kUserIDKey{"userID"};              // std::int64_t
inline constexpr ContextKey kRolesKey{"roles"};                // std::string

// The handler set of the JSON API.
class API {
 public:
  API(std::shared_ptr<session::MemorySessionStore> session_store,
      std::shared_ptr<datastore::Datastore> data_store, oauth2::Config oauth2_conf,
      std::string canvas_base_url, std::int64_t education_course_id);

  // Installs HeaderSetterMW, SessionMW and the routes on the "/api/" sub-router.
  void RegisterRoutes(router::Router& router);

  http::Handler SessionMW(http::Handler next);

  // Course views.
  void LaunchInfo(http::Request& r, http::Response& w);
  void Groups(http::Request& r, http::Response& w);
  void GroupsUsers(http::Request& r, http::Response& w);
  void EducationalResources(http::Request& r, http::Response& w);

  // Contracts and locking.
  void GroupsContract(http::Request& r, http::Response& w);
  void GroupsContractPUT(http::Request& r, http::Response& w);
  void GroupsContractDELETE(http::Request& r, http::Response& w);
  void GroupsLockedPUT(http::Request& r, http::Response& w);
  void StandardContract(http::Request& r, http::Response& w);

  // Role definitions and roles.
  void GroupsRoleDefinitions(http::Request& r, http::Response& w);
  void GroupsRoleDefinitionsPOST(http::Request& r, http::Response& w);
  void GroupsRoleDefinitionsPUT(http::Request& r, http::Response& w);
  void GroupsRoleDefinitionsDELETE(http::Request& r, http::Response& w);
  void GroupsRoles(http::Request& r, http::Response& w);
  void GroupsRolesPOST(http::Request& r, http::Response& w);
  void GroupsRolesDELETE(http::Request& r, http::Response& w);

  // Approvals and verifications.
  void GroupsApprovals(http::Request& r, http::Response& w);
  void GroupsApprovalsPOST(http::Request& r, http::Response& w);
  void GroupsVerifications(http::Request& r, http::Response& w);
  void GroupsVerificationsPOST(http::Request& r, http::Response& w);

 private:
  // Access rules.
  bool assertUserIsGroupLeader(http::Response& w, const http::Request& r, std::int64_t group_id);
  static bool userIsInstructor(const http::Request& r);

  std::shared_ptr<session::MemorySessionStore> sessionStore_;
  std::shared_ptr<datastore::Datastore> dataStore_;
  oauth2::Config oauth2Conf_;
  std::string canvasBaseURL_;
  std::int64_t educationCourseID_;
  std::shared_ptr<quarn::TokenStoragePool> tokenStoragePool_;
};

// Adds the four common headers (CORS and no caching) to every reply.
http::Handler HeaderSetterMW(http::Handler next);

// The OAuth2 token kept in a session: fails with "missing token data in session" when the
// access token, refresh token or token type is empty, or with the parser's message when
// "Expiry" is not RFC 3339 text.
Result<oauth2::Token> tokenFromSession(const session::MemorySession& s);

}  // namespace quarn::api
