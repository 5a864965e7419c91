#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/time.hpp"

namespace quarn::session {

// One user's session in one course: a text-to-text map with its own lock.
class MemorySession {
 public:
  // The value under `key`, or the empty text when the key was never set.
  std::string Get(const std::string& key) const;
  // Stores `val` under `key`, replacing any earlier value.
  void Set(const std::string& key, std::string val);

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

 private:
  mutable std::mutex mu_;
  Time expires_;  // zero: sessions do not expire
  std::unordered_map<std::string, std::string> values_;
};

// All sessions of the process, by session identifier. Sessions live as long as the store.
class MemorySessionStore {
 public:
  // Get-or-create: the session stored under `session_id`, or a new empty one stored there.
  std::shared_ptr<MemorySession> Session(const std::string& session_id);
  // The session stored under `session_id`, or null; never creates one.
  std::shared_ptr<MemorySession> Find(const std::string& session_id) const;

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<MemorySession>> sessions_;
};

std::shared_ptr<MemorySessionStore> NewMemorySessionStore();

}  // namespace quarn::session
