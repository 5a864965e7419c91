#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"

namespace quarn::datastore {

// The one "no row" error: returned only by the four single-row reads (Token,
// ContractByGroupID, GroupByID, StandardContractLatest). Recognise it with
// `err.Is(ErrNoResult())`, never by its text ("no result found").
const Error& ErrNoResult();

struct Token {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  Time Expiry;
};

struct Contract {
  std::int64_t ID = 0;
  std::int64_t GroupID = 0;
  std::string Body;
};

struct Group {
  std::int64_t ID = 0;
  std::int64_t GroupID = 0;
  bool Locked = false;
};

struct Approval {
  std::int64_t ID = 0;
  std::int64_t GroupID = 0;
  std::int64_t UserID = 0;
  Time ApproveDate;
};

struct Role {
  std::int64_t ID = 0;
  std::int64_t GroupID = 0;
  std::int64_t RoleDefinitionID = 0;
  std::int64_t UserID = 0;
};

struct Verification {
  std::int64_t ID = 0;
  std::int64_t GroupID = 0;
  std::int64_t UserID = 0;
  Time VerifyDate;
};

struct RoleDefinition {
  std::int64_t ID = 0;
  std::int64_t GroupID = 0;
  std::string Name;
  std::string Description;
  std::int64_t Weight = 0;
};

// Decodes the token key as the configuration carries it (Base64) and checks that it holds
// 32 bytes.
Result<std::string> DecodeTokenKey(std::string_view base64);

struct Options {
  // Key for AES-256-GCM encryption of stored access and refresh tokens: 32 bytes, or empty
  // to store them as they are.
  std::string token_key;
};

// The service's MySQL database: a pool of connections with cached prepared statements.
// Safe for concurrent use; every operation takes a connection for its own duration.
class Datastore {
 public:
  // Opens the database that `urn` names ("user:pass@tcp(host:port)/db?parseTime=true")
  // and pings it.
  static Result<std::shared_ptr<Datastore>> New(const std::string& urn, Options options = {});
  ~Datastore();

  // Tokens.
  // ErrNoResult when no token is stored for the identifier.
  Result<datastore::Token> Token(const std::string& user_id);
  Status TokenSave(const std::string& user_id, const std::string& access_token,
                   const std::string& refresh_token, const std::string& token_type,
                   const Time& expiry);

  // Single-row reads.
  Result<Contract> ContractByGroupID(std::int64_t group_id);
  Result<Group> GroupByID(std::int64_t group_id);
  Result<Contract> StandardContractLatest();

  // List reads.
  Result<std::vector<Approval>> ApprovalsByGroupID(std::int64_t group_id);
  Result<std::vector<Verification>> VerificationsByGroupID(std::int64_t group_id);
  Result<std::vector<Role>> RolesByGroupID(std::int64_t group_id);
  Result<std::vector<RoleDefinition>> RoleDefinitionsByGroupID(std::int64_t group_id);
  // Lock flags of many groups in one query: group id -> locked, for the groups that have a row.
  Result<std::vector<Group>> GroupsByIDs(const std::vector<std::int64_t>& group_ids);

  // Writes. The saves of approvals and verifications return the time they stored.
  Result<Time> ApprovalSave(std::int64_t group_id, std::int64_t user_id);
  Result<Time> VerificationSave(std::int64_t group_id, std::int64_t user_id);
  Status ContractSave(std::int64_t group_id, const std::string& body);
  Status ContractDelete(std::int64_t group_id);
  Result<std::int64_t> RolesSave(std::int64_t group_id, std::int64_t role_def_id,
                                 std::int64_t user_id);
  Status RolesDelete(std::int64_t group_id, std::int64_t role_id);
  Result<std::int64_t> RoleDefinitionSave(std::int64_t group_id, const std::string& name,
                                          const std::string& desc, std::int64_t weight);
  Status RoleDefinitionUpdate(std::int64_t role_definition_id, std::int64_t group_id,
                              const std::string& name, const std::string& desc,
                              std::int64_t weight);
  Status RoleDefinitionDelete(std::int64_t group_id, std::int64_t role_definition_id);

  // Sets the lock flag in one transaction; unlocking also removes the group's
  // verifications and approvals.
  Status GroupSave(std::int64_t group_id, bool locked);

  bool EncryptsTokens() const;

  class Impl;

 private:
  explicit Datastore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::datastore
