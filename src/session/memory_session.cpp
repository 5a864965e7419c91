/*
 * Implements the in-memory session map and the store that hands out one shared session per
 * identifier; each is guarded by its own mutex.
 */
#include "session/memory_session.hpp"

namespace quarn::session {

std::string MemorySession::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

void MemorySession::Set(const std::string& key, std::string val) {
  std::lock_guard lock(mu_);
  values_[key] = std::move(val);
}

std::shared_ptr<MemorySession> MemorySessionStore::Session(const std::string& session_id) {
  std::lock_guard lock(mu_);
  // For a new identifier, operator[] inserts a null pointer, which is filled while the lock is
  // still held, so concurrent first calls all get the same session.
  auto& slot = sessions_[session_id];
  if (!slot) slot = std::make_shared<MemorySession>();
  return slot;
}

std::shared_ptr<MemorySession> MemorySessionStore::Find(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<MemorySessionStore> NewMemorySessionStore() {
  return std::make_shared<MemorySessionStore>();
}

}  // namespace quarn::session
