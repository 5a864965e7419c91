#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/group.hpp"
#include "canvas/module.hpp"
#include "canvas/user.hpp"
#include "common/error.hpp"
#include "http/message.hpp"
#include "oauth2/oauth2.hpp"

namespace quarn::canvas {

// A Canvas course identifier.
using CourseID = std::int64_t;

// Reads the Canvas REST API on behalf of one user. Each operation logs its URL, sends GETs
// through the authorized HTTP client (which attaches and refreshes the user's token),
// accepts statuses 200 to 299 only and reads the first JSON value of each reply. List
// operations ask for pages of 100 and follow the "next" link of the Link header.
class Client {
 public:
  // `baseurl` is the REST root without trailing slash, e.g. "https://canvas.example.edu/api/v1".
  Client(std::string baseurl, std::shared_ptr<oauth2::AuthorizedClient> client);

  // The groups of a course: all of them for an instructor, else only the user's own.
  Result<std::vector<canvas::Group>> CourseGroups(CourseID ID, bool isInstructor) const;
  Result<canvas::Group> Group(std::int64_t groupID) const;
  // The members of a group; absent when Canvas answered null.
  Result<std::optional<std::vector<User>>> GroupUsers(std::int64_t groupID) const;
  // The modules of a course with their items; items that the module list leaves out are
  // fetched per module.
  Result<std::vector<Module>> CourseModules(std::int64_t courseID) const;
  // The items of one module; absent when Canvas answered null.
  Result<std::optional<std::vector<ModuleItem>>> CourseModuleItems(std::int64_t courseID,
                                                                   std::int64_t moduleID) const;
  Result<User> UserByID(std::int64_t userID) const;

  const std::string& baseurl() const { return baseurl_; }

 private:
  enum class Transport { kUnchanged, kWrapped };
  // One GET of `url`: the reply when its status is 2xx, else the error of the operation
  // named by `prefix` ("Canvas.Group").
  Result<httpclient::Response> Fetch(const std::string& url, std::string_view prefix,
                                     Transport transport) const;
  // The pages of a list, joined in order.
  template <class E>
  Result<std::optional<std::vector<E>>> FetchList(const std::string& url,
                                                  std::string_view prefix) const;
  template <class T>
  Result<T> FetchOne(const std::string& url, std::string_view prefix, Transport transport) const;

  std::string baseurl_;
  std::shared_ptr<oauth2::AuthorizedClient> client_;
};

std::shared_ptr<Client> NewClient(std::string baseurl,
                                  std::shared_ptr<oauth2::AuthorizedClient> client);

// The target of the link with relation "next" in Link header values, if any.
std::optional<std::string> NextLink(const std::vector<std::string>& link_values);

// True when `url` has the same scheme, host and port as `base`.
bool SameOrigin(std::string_view url, std::string_view base);

// Most pages a list operation reads.
inline constexpr int kMaxPages = 100;

}  // namespace quarn::canvas
