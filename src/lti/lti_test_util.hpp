/*
 * Tests build requests with SignedLaunch or Callback, back the handler with a FakeTokenStore and
 * read its log through CapturedLog. SignedLaunch starts from CanvasLaunchParams, edited with
 * SetParam, adds a nonce and timestamp, and signs the form as ParseForm reads it back.
 * FakeTokenStore and CapturedLog keep state that tests set up and inspect directly.
 */
#pragma once

// Shared pieces of the launch handler's tests: a captured log, an in-memory token store and
// launches signed the way Canvas signs them.

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/time.hpp"
#include "httpclient/client.hpp"
#include "lti/token_store.hpp"
#include "oauth/form.hpp"
#include "oauth/signature.hpp"

namespace quarn::lti::testing {

// Sends the process log into memory for the life of the object.
class CapturedLog {
 public:
  // The current default logger is kept so the destructor can restore it. The "%v" pattern writes
  // only the message text, so tests compare bare messages.
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%v");
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("captured", sink));
  }
  ~CapturedLog() { spdlog::set_default_logger(previous_); }

  // Splits the buffer on newlines, so "a\nb\n" gives two lines with no empty third one.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Text() const { return out_.str(); }
  // After this, Lines and Text show only what is logged from here on.
  void Clear() { out_.str(""); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

// An in-memory TokenStore keyed by token-user id. Setting load_error or save_error makes each
// Token or TokenSave call fail with that message, without touching rows.
class FakeTokenStore : public TokenStore {
 public:
  Result<std::optional<datastore::Token>> Token(const std::string& id) override {
    std::lock_guard lock(mu_);
    if (load_error) return std::unexpected(Error(*load_error));
    auto it = rows.find(id);
    // An unknown id is not an error: it gives an empty optional.
    if (it == rows.end()) return std::optional<datastore::Token>();
    return std::optional<datastore::Token>(it->second);
  }
  Status TokenSave(const std::string& id, const datastore::Token& t) override {
    std::lock_guard lock(mu_);
    if (save_error) return std::unexpected(Error(*save_error));
    // Saving an id that is already stored overwrites its row.
    rows[id] = t;
    return {};
  }

  // Both overrides lock it, so calls from server threads do not race on rows.
  std::mutex mu_;
  std::map<std::string, datastore::Token> rows;
  std::optional<std::string> load_error, save_error;
};

using Params = std::vector<std::pair<std::string, std::string>>;

// A learner's LTI 1.0 launch in course 101 on canvas.example.edu. SignedLaunch adds oauth_nonce,
// oauth_timestamp and oauth_signature.
inline Params CanvasLaunchParams(const std::string& consumer_key) {
  return {
      {"lti_message_type", "basic-lti-launch-request"},
      {"lti_version", "LTI-1p0"},
      {"resource_link_id", "4dde05e8ca1973bcca9bffc13e1548820eee93a3"},
      {"user_id", "86157096483e6b3a50bfedc6bac902c0b20a824f"},
      {"roles", "Learner"},
      {"lis_person_name_full", "Maria Jensen"},
      {"custom_canvas_user_id", "1201"},
      {"custom_canvas_course_id", "101"},
      {"custom_canvas_api_domain", "canvas.example.edu"},
      {"oauth_callback", "about:blank"},
      {"oauth_consumer_key", consumer_key},
      {"oauth_signature_method", "HMAC-SHA1"},
      {"oauth_version", "1.0"},
  };
}

// Replaces the value of the first pair with this name, or removes that pair when `value` is empty.
// When the name is absent, it appends the pair. Later pairs with the same name are left untouched.
inline void SetParam(Params& p, const std::string& name, std::optional<std::string> value) {
  for (auto it = p.begin(); it != p.end(); ++it) {
    if (it->first == name) {
      if (value) {
        it->second = *value;
      } else {
        p.erase(it);
      }
      return;
    }
  }
  if (value) p.emplace_back(name, *value);
}

// A POST of `params` to https://<host>/lti/launch with a fresh nonce, the current time and
// a signature made with `secret`.
inline http::Request SignedLaunch(Params params, const std::string& secret,
                                  const std::string& host = "tool.example.org") {
  // The process id, a per-process counter and the clock's nanoseconds keep nonces distinct across
  // calls and across test processes.
  static std::atomic<int> counter{0};
  SetParam(params, "oauth_nonce",
           "nonce-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(Time::Now().Nanosecond()));
  SetParam(params, "oauth_timestamp", std::to_string(Time::Now().Unix()));
  http::Request r;
  r.method = "POST";
  r.path = r.raw_path = r.target = "/lti/launch";
  r.proto = "HTTP/1.1";
  r.host = host;
  r.remote_addr = "127.0.0.1:50000";
  r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = httpclient::EncodeForm(params);
  // The signature is computed over the form parsed back from the encoded body. It is appended only
  // afterwards, so the signed form never contains oauth_signature.
  auto form = oauth::ParseForm(r);
  std::string sig = oauth::generateOAuthSignature(r, *form, secret, "");
  r.body += "&" + httpclient::EncodeForm({{"oauth_signature", sig}});
  return r;
}

// A request to /lti/checkOAuth2 with `query` as the raw query. When a body is given, it is sent as
// a URL-encoded form.
inline http::Request Callback(const std::string& method, const std::string& query,
                              const std::string& body = "") {
  http::Request r;
  r.method = method;
  r.path = r.raw_path = "/lti/checkOAuth2";
  r.raw_query = query;
  r.target = r.path + (query.empty() ? "" : "?" + query);
  r.proto = "HTTP/1.1";
  r.host = "tool.example.org";
  r.remote_addr = "127.0.0.1:50001";
  if (!body.empty()) {
    r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    r.body = body;
  }
  return r;
}

}  // namespace quarn::lti::testing
