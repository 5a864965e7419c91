#pragma once

// JSON forms of the API records and the reply forms that carry them.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "api/records.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "http/message.hpp"

namespace quarn::json {

template <>
struct Fields<api::Group> {
  static constexpr std::string_view kName = "Group";
  static constexpr auto kList = std::make_tuple(
      Field("id", &api::Group::ID, kOmitEmpty), Field("name", &api::Group::Name, kOmitEmpty),
      Field("group_leader_id", &api::Group::GroupLeaderID, kOmitEmpty),
      Field("group_leader_name", &api::Group::GroupLeaderName, kOmitEmpty),
      Field("locked", &api::Group::Locked, kOmitEmpty));
};

template <>
struct Fields<api::Role> {
  static constexpr std::string_view kName = "Role";
  static constexpr auto kList = std::make_tuple(
      Field("id", &api::Role::ID, kOmitEmpty), Field("user_id", &api::Role::UserID, kOmitEmpty),
      Field("role_definition_id", &api::Role::RoleDefinitionID, kOmitEmpty));
};

template <>
struct Fields<api::RoleDefinition> {
  static constexpr std::string_view kName = "RoleDefinition";
  static constexpr auto kList =
      std::make_tuple(Field("id", &api::RoleDefinition::ID, kOmitEmpty),
                      Field("name", &api::RoleDefinition::Name, kOmitEmpty),
                      Field("desc", &api::RoleDefinition::Desc, kOmitEmpty),
                      Field("weight", &api::RoleDefinition::Weight, kOmitEmpty));
};

template <>
struct Fields<api::Approval> {
  static constexpr std::string_view kName = "Approval";
  static constexpr auto kList =
      std::make_tuple(Field("user_id", &api::Approval::UserID, kOmitEmpty),
                      Field("approve_date", &api::Approval::ApproveDate));
};

template <>
struct Fields<api::Verification> {
  static constexpr std::string_view kName = "Verification";
  static constexpr auto kList =
      std::make_tuple(Field("user_id", &api::Verification::UserID, kOmitEmpty),
                      Field("user_name", &api::Verification::UserName, kOmitEmpty),
                      Field("verify_date", &api::Verification::VerifyDate));
};

template <>
struct Fields<api::Contract> {
  static constexpr std::string_view kName = "Contract";
  static constexpr auto kList = std::make_tuple(Field("body", &api::Contract::Body, kOmitEmpty));
};

template <>
struct Fields<api::LaunchInfo> {
  static constexpr std::string_view kName = "LaunchInfo";
  static constexpr auto kList = std::make_tuple(
      Field("user_id", &api::LaunchInfo::UserID), Field("course_id", &api::LaunchInfo::CourseID),
      Field("course_name", &api::LaunchInfo::CourseName),
      Field("is_instructor", &api::LaunchInfo::IsInstructor));
};

template <>
struct Fields<api::EducationalResourceItem> {
  static constexpr std::string_view kName = "EducationalResourceItem";
  static constexpr auto kList =
      std::make_tuple(Field("title", &api::EducationalResourceItem::Title, kOmitEmpty),
                      Field("type", &api::EducationalResourceItem::Type, kOmitEmpty),
                      Field("url", &api::EducationalResourceItem::URL, kOmitEmpty));
};

template <>
struct Fields<api::EducationalResourceModule> {
  static constexpr std::string_view kName = "EducationalResourceModule";
  static constexpr auto kList =
      std::make_tuple(Field("name", &api::EducationalResourceModule::Name, kOmitEmpty),
                      Field("items", &api::EducationalResourceModule::Items, kOmitEmpty));
};

}  // namespace quarn::json

namespace quarn::api {

// JSON reply: status 200, "Content-Type: application/json", the value as indented JSON
// (two blanks per level, no line break at the end). A value the writer refuses gives the
// error reply 500 with the writer's message.
template <class T>
void writeJSON(http::Response& w, const http::Request& r, const T& v) {
  (void)r;
  auto text = json::Marshal(v, /*indent=*/true);
  if (!text) {
    http::Error(w, 500, text.error().message());
    return;
  }
  w.headers.Set("Content-Type", "application/json");
  w.status = 200;
  w.body = std::move(*text);
}

// Created reply: status 201, the value as compact JSON and a line break, no content type
// (the server labels the body by sniffing). When writing fails the status stays and the
// failure is only logged.
template <class T>
void writeCreated(http::Response& w, const T& v) {
  w.status = 201;
  auto text = json::Marshal(v, /*indent=*/false);
  if (!text) {
    Logf("failed to encode JSON response: {}", text.error().message());
    return;
  }
  w.body = std::move(*text);
  w.body.push_back('\n');
}

// Empty reply: status 204, no body.
inline void writeEmpty(http::Response& w) {
  w.status = 204;
  w.body.clear();
}

// Reads the first JSON value of a request body into a T (a record of this API, or bool
// for a bare JSON truth value).
template <class T>
Result<T> decodeJSON(std::string_view body) {
  return json::Unmarshal<T>(body);
}

// A decimal integer with optional sign. A text that is not one gives 0; digits beyond the
// 64-bit range give the largest or smallest 64-bit value.
std::int64_t ParseID(std::string_view text);

}  // namespace quarn::api
