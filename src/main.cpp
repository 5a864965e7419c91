// quarn: an LTI tool for student project groups in Canvas.
//
// Assembles the service from its parts and serves HTTPS until the listener fails.

#include <cstdlib>
#include <memory>

#include "api/api.hpp"
#include "common/log.hpp"
#include "config/config.hpp"
#include "datastore/datastore.hpp"
#include "http/file_server.hpp"
#include "http/server.hpp"
#include "lti/handler.hpp"
#include "lti/tool_config.hpp"
#include "oauth2/oauth2.hpp"
#include "router/logger_mw.hpp"
#include "router/router.hpp"
#include "session/memory_session.hpp"

namespace {

// The Canvas REST calls the service makes, as OAuth2 scopes.
const std::vector<std::string> kCanvasScopes = {
    "/auth/userinfo",
    "url:GET|/api/v1/courses/:course_id/groups",
    "url:GET|/api/v1/courses/:course_id/group_categories",
    "url:GET|/api/v1/courses/:course_id/modules",
    "url:GET|/api/v1/courses/:course_id/modules/:module_id/items",
    "url:GET|/api/v1/groups/:group_id/users",
    "url:GET|/api/v1/groups/:group_id",
    "url:GET|/api/v1/users/:id",
};

[[noreturn]] void Die() {
  spdlog::default_logger()->flush();
  std::exit(1);
}

}  // namespace

int main() {
  using namespace quarn;
  InitLog();

  auto config = ReadConfig("quarn.json");
  if (!config) {
    Logf("error reading config file: {}", config.error());
    Die();
  }
  const Config& cfg = *config;

  datastore::Options ds_options;
  if (!cfg.DB.TokenKey.empty()) {
    auto key = datastore::DecodeTokenKey(cfg.DB.TokenKey);
    if (!key) {
      Logf("failed to open datastore: {}", key.error());
      Die();
    }
    ds_options.token_key = *key;
  }
  auto ds = datastore::Datastore::New(cfg.DB.URN, ds_options);
  if (!ds) {
    Logf("failed to open datastore: {}", ds.error());
    Die();
  }
  if (cfg.DB.TokenKey.empty()) {
    Log("Canvas tokens are stored unencrypted: set \"token_key\" in the \"db\" section to "
        "encrypt them");
  }

  oauth2::Config oauth2_conf{
      .ClientID = cfg.Canvas.ClientID,
      .ClientSecret = cfg.Canvas.ClientSecret,
      .AuthURL = cfg.Canvas.AuthURL,
      .TokenURL = cfg.Canvas.TokenURL,
      .RedirectURL = cfg.Canvas.RedirectURL,
      .Scopes = kCanvasScopes,
  };

  auto sessions = session::NewMemorySessionStore();

  router::Router root;
  root.Use(router::LoggerMW);

  auto lti_handler = lti::NewHandler(cfg.OAuth.ConsumerKey, cfg.OAuth.ConsumerSecret, oauth2_conf,
                                     sessions, *ds, cfg.Session.Salt);
  router::Router& lti_router = root.PathPrefix("/lti/");
  lti_handler->RegisterRoutes(lti_router);
  // The tool's configuration for Canvas's "By URL" installation.
  lti_router.Handle("/config.xml", lti::ToolConfigHandler(cfg.Canvas.RedirectURL)).Methods({"GET"});

  auto api_handler = std::make_shared<api::API>(sessions, *ds, oauth2_conf, cfg.Canvas.BaseURL,
                                                cfg.EducationalResources.CourseID);
  api_handler->RegisterRoutes(root.PathPrefix("/api/"));

  root.Fallback(http::FileServer("web/static"));

  http::ServerOptions options;
  options.addr = cfg.HTTPS.Addr.empty() ? ":443" : cfg.HTTPS.Addr;
  options.cert_path = cfg.HTTPS.CertPath;
  options.key_path = cfg.HTTPS.KeyPath;
  // The static front end never blocks: it is served on the I/O threads. Launches and API
  // requests (database, Canvas) go to the worker pool.
  options.run_inline = [](const http::Request& r) {
    return !r.path.starts_with("/lti/") && !r.path.starts_with("/api/");
  };
  http::Server server(options, router::FrontDispatcher(root.AsHandler()));
  if (auto st = server.Listen(); !st) {
    Log(st.error().message());
    Die();
  }
  if (auto st = server.Serve(); !st) {
    Log(st.error().message());
    Die();
  }
  return 0;
}
