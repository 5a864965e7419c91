#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/time.hpp"

namespace quarn::api {

// Records of the JSON API. Keys are written in field order; keys marked "omitted when zero"
// are left out for 0, "", false and empty or absent lists; points in time are always written.

struct Group {
  std::int64_t ID = 0;             // "id", omitted when zero
  std::string Name;                // "name", omitted when zero
  std::int64_t GroupLeaderID = 0;  // "group_leader_id", omitted when zero
  std::string GroupLeaderName;     // "group_leader_name", omitted when zero
  bool Locked = false;             // "locked", omitted when zero
};

struct Role {
  std::int64_t ID = 0;                // "id", omitted when zero
  std::int64_t UserID = 0;            // "user_id", omitted when zero
  std::int64_t RoleDefinitionID = 0;  // "role_definition_id", omitted when zero
};

struct RoleDefinition {
  std::int64_t ID = 0;      // "id", omitted when zero
  std::string Name;         // "name", omitted when zero
  std::string Desc;         // "desc", omitted when zero
  std::int64_t Weight = 0;  // "weight", omitted when zero

  // Name of 1 to 255 bytes, description of at most 65535 bytes, weight not 0.
  bool isValid() const;
};

struct Approval {
  std::int64_t UserID = 0;  // "user_id", omitted when zero
  Time ApproveDate;         // "approve_date", always written
};

struct Verification {
  std::int64_t UserID = 0;  // "user_id", omitted when zero
  std::string UserName;     // "user_name", omitted when zero
  Time VerifyDate;          // "verify_date", always written
};

struct Contract {
  std::string Body;  // "body", omitted when zero
};

// No key is ever omitted.
struct LaunchInfo {
  std::int64_t UserID = 0;    // "user_id"
  std::int64_t CourseID = 0;  // "course_id"
  std::string CourseName;     // "course_name"
  bool IsInstructor = false;  // "is_instructor"
};

struct EducationalResourceItem {
  std::string Title;  // "title", omitted when zero
  std::string Type;   // "type", omitted when zero
  std::string URL;    // "url", omitted when zero
};

struct EducationalResourceModule {
  std::string Name;                                           // "name", omitted when zero
  std::optional<std::vector<EducationalResourceItem>> Items;  // "items", omitted when zero
};

}  // namespace quarn::api
