#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace quarn {

// Every setting of the service, read once at start from "quarn.json".
struct Config {
  struct OAuthSection {
    std::string ConsumerKey;     // "consumer_key"
    std::string ConsumerSecret;  // "consumer_secret"
  } OAuth;                       // "oauth"
  struct HTTPSSection {
    std::string CertPath;  // "cert_path"
    std::string KeyPath;   // "key_path"
    std::string Addr;      // "addr": listen address, ":443" when empty
  } HTTPS;                 // "https"
  struct CanvasSection {
    std::string BaseURL;       // "base_url"
    std::string ClientID;      // "client_id"
    std::string ClientSecret;  // "client_secret"
    std::string AuthURL;       // "auth_url"
    std::string TokenURL;      // "token_url"
    std::string RedirectURL;   // "redirect_url"
  } Canvas;                    // "canvas"
  struct DBSection {
    std::string URN;       // "urn"
    std::string TokenKey;  // "token_key": Base64 of 32 bytes; tokens stored encrypted when set
  } DB;                    // "db"
  struct EducationalResourcesSection {
    std::int64_t CourseID = 0;  // "course_id"
  } EducationalResources;       // "educational_resources"
  struct SessionSection {
    std::string Salt;  // "salt"
  } Session;           // "session"
};

// Reads the first JSON value of the file at `path` into a Config. Keys match exactly first,
// then without regard to case; unknown keys are skipped; absent keys stay empty; a value of
// the wrong kind is an error.
Result<Config> ReadConfig(const std::string& path);

// The same, from text already in memory.
Result<Config> ParseConfig(const std::string& text);

}  // namespace quarn
