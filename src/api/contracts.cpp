// Contracts of groups, the standard contract and the lock flag.

#include <cstdint>

#include "api/api.hpp"
#include "api/json.hpp"
#include "api/records.hpp"
#include "common/log.hpp"
#include "datastore/datastore.hpp"
#include "http/message.hpp"

namespace quarn::api {

void API::GroupsContract(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  auto stored = dataStore_->ContractByGroupID(group_id);
  if (!stored) {
    // A group with no stored contract is not an error, and the reply is empty; any other datastore
    // failure returns 500 with its message.
    if (stored.error().Is(datastore::ErrNoResult())) {
      writeEmpty(w);
      return;
    }
    http::Error(w, 500, stored.error().message());
    return;
  }
  writeJSON(w, r, Contract{.Body = std::move(stored->Body)});
}

void API::GroupsContractPUT(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  // Leadership is checked before the body is decoded; on refusal, assertUserIsGroupLeader has
  // already written the 401.
  if (!assertUserIsGroupLeader(w, r, group_id)) return;

  auto contract = decodeJSON<Contract>(r.body);
  if (!contract) {
    http::Error(w, 400, "failed to decode payload: " + contract.error().message());
    return;
  }
  // Saves the decoded body for the group; the reply is empty on success.
  if (auto saved = dataStore_->ContractSave(group_id, contract->Body); !saved) {
    http::Error(w, 500, saved.error().message());
    return;
  }
  writeEmpty(w);
}

void API::GroupsContractDELETE(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  if (!assertUserIsGroupLeader(w, r, group_id)) return;

  // Only a group leader gets this far; a failed delete returns 500 with the datastore's message.
  if (auto deleted = dataStore_->ContractDelete(group_id); !deleted) {
    http::Error(w, 500, deleted.error().message());
    return;
  }
  writeEmpty(w);
}

void API::GroupsLockedPUT(http::Request& r, http::Response& w) {
  const std::int64_t group_id = ParseID(r.Var("id"));
  if (!assertUserIsGroupLeader(w, r, group_id)) return;

  // One bare JSON truth value; null leaves it false (unlock).
  auto locked = decodeJSON<bool>(r.body);
  if (!locked) {
    http::Error(w, 400, "failed to decode payload: " + locked.error().message());
    return;
  }
  // The decoded flag is written as the group's lock state.
  if (auto saved = dataStore_->GroupSave(group_id, *locked); !saved) {
    http::Error(w, 500, saved.error().message());
    return;
  }
  writeEmpty(w);
}

void API::StandardContract(http::Request& r, http::Response& w) {
  auto latest = dataStore_->StandardContractLatest();
  if (!latest) {
    Logf("StandardContract: {}", latest.error().message());
    // A missing standard contract gets the router's usual 404 text; other failures get a generic
    // 500, with the detail only in the log.
    if (latest.error().Is(datastore::ErrNoResult())) {
      http::Error(w, 404, "404 page not found");
    } else {
      http::Error(w, 500, "failed to load standard contract");
    }
    return;
  }
  writeJSON(w, r, Contract{.Body = std::move(latest->Body)});
}

}  // namespace quarn::api
