/*
 * Wires the JSON API together. The constructor stores the shared session store and datastore, the
 * OAuth2 settings, the Canvas base URL and the education course id, and creates its own token
 * storage pool. RegisterRoutes puts HeaderSetterMW and SessionMW in front of the routes and binds
 * each row of a static route table to a member handler of this object, so the API object must
 * outlive the router. HeaderSetterMW stamps the common CORS and no-cache headers on the reply
 * before calling the next handler.
 */
#include "api/api.hpp"

#include <utility>

namespace quarn::api {

API::API(std::shared_ptr<session::MemorySessionStore> session_store,
         std::shared_ptr<datastore::Datastore> data_store, oauth2::Config oauth2_conf,
         std::string canvas_base_url, std::int64_t education_course_id)
    : sessionStore_(std::move(session_store)),
      dataStore_(std::move(data_store)),
      oauth2Conf_(std::move(oauth2_conf)),
      canvasBaseURL_(std::move(canvas_base_url)),
      educationCourseID_(education_course_id),
      tokenStoragePool_(NewTokenStoragePool()) {}

void API::RegisterRoutes(router::Router& router) {
  // HeaderSetterMW is installed before SessionMW, so a request that SessionMW refuses still
  // carries the common headers, as the route tests check.
  router.Use(HeaderSetterMW);
  router.Use([this](http::Handler next) { return SessionMW(std::move(next)); });

  using Method = void (API::*)(http::Request&, http::Response&);
  // Turns a member-function pointer into a handler that calls it on this object; the capture of
  // this is why the API must outlive the router.
  auto bind = [this](Method m) -> http::Handler {
    return [this, m](http::Request& r, http::Response& w) { (this->*m)(r, w); };
  };
  struct Entry {
    const char* method;
    const char* pattern;
    bool json_body;
    Method handler;
  };
  // A [0-9]+ in a pattern makes a non-numeric id miss the route, so /groups/abc/roles falls
  // through to the fallback; the DELETE roleDefinitions pattern puts no such limit on roledefid.
  static const Entry kRoutes[] = {
      {"GET", "/ltiinfo", false, &API::LaunchInfo},
      {"GET", "/educationalResources", false, &API::EducationalResources},
      {"GET", "/groups", false, &API::Groups},
      {"GET", "/groups/{id:[0-9]+}/approvals", false, &API::GroupsApprovals},
      {"POST", "/groups/{id:[0-9]+}/approvals", true, &API::GroupsApprovalsPOST},
      {"GET", "/groups/{id:[0-9]+}/contract", false, &API::GroupsContract},
      {"DELETE", "/groups/{id:[0-9]+}/contract", false, &API::GroupsContractDELETE},
      {"PUT", "/groups/{id:[0-9]+}/contract", true, &API::GroupsContractPUT},
      {"GET", "/groups/{id:[0-9]+}/roleDefinitions", false, &API::GroupsRoleDefinitions},
      {"DELETE", "/groups/{id:[0-9]+}/roleDefinitions/{roledefid}", false,
       &API::GroupsRoleDefinitionsDELETE},
      {"PUT", "/groups/{id:[0-9]+}/roleDefinitions/{roledefid:[0-9]+}", true,
       &API::GroupsRoleDefinitionsPUT},
      {"POST", "/groups/{id:[0-9]+}/roleDefinitions", true, &API::GroupsRoleDefinitionsPOST},
      {"GET", "/groups/{id:[0-9]+}/roles", false, &API::GroupsRoles},
      {"DELETE", "/groups/{id:[0-9]+}/roles/{roleid:[0-9]+}", false, &API::GroupsRolesDELETE},
      {"POST", "/groups/{id:[0-9]+}/roles", true, &API::GroupsRolesPOST},
      {"GET", "/groups/{id:[0-9]+}/users", false, &API::GroupsUsers},
      {"PUT", "/groups/{id:[0-9]+}/locked", true, &API::GroupsLockedPUT},
      {"GET", "/groups/{id:[0-9]+}/verifications", false, &API::GroupsVerifications},
      {"POST", "/groups/{id:[0-9]+}/verifications", true, &API::GroupsVerificationsPOST},
      {"GET", "/groups/standardContract", false, &API::StandardContract},
  };
  for (const auto& e : kRoutes) {
    auto& route = router.Handle(e.pattern, bind(e.handler)).Methods({e.method});
    // Routes that take a body also need a Content-Type of exactly application/json; the tests show
    // application/json; charset=utf-8 falling through to 404.
    if (e.json_body) route.Headers("Content-Type", "application/json");
  }
}

http::Handler HeaderSetterMW(http::Handler next) {
  // next is moved into the returned handler, which owns it from then on.
  return [next = std::move(next)](http::Request& r, http::Response& w) {
    w.headers.Set("Access-Control-Allow-Origin", "*");
    w.headers.Set("Cache-Control", "no-cache, no-store, must-revalidate");
    w.headers.Set("Pragma", "no-cache");
    w.headers.Set("Expires", "0");
    next(r, w);
  };
}

}  // namespace quarn::api
