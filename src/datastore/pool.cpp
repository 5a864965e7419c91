#include "datastore/pool.hpp"

#include <array>
#include <atomic>

namespace quarn::datastore {
namespace {

// The connections a thread gave back last, one per pool, for a few pools. A thread that works
// with more pools at once (tests do) closes the oldest entry's connection to make room.
class ThreadCache {
 public:
  std::unique_ptr<Connection> Take(std::uint64_t pool) {
    for (auto& e : entries_) {
      if (e.pool == pool && e.conn) return std::move(e.conn);
    }
    return nullptr;
  }

  // Keeps `conn` unless this thread already keeps one for the pool (then returns false and
  // leaves `conn` alone). When it keeps it, `conn` becomes what had to make room: a connection
  // of another pool, or nothing.
  bool Put(std::uint64_t pool, std::unique_ptr<Connection>& conn) {
    Entry* target = nullptr;
    for (auto& e : entries_) {
      if (e.pool == pool) {
        if (e.conn) return false;
        target = &e;
        break;
      }
    }
    if (target == nullptr) {
      for (auto& e : entries_) {
        if (!e.conn) {
          target = &e;
          break;
        }
      }
    }
    if (target == nullptr) {
      target = &entries_[next_victim_];
      next_victim_ = (next_victim_ + 1) % entries_.size();
    }
    target->pool = pool;
    std::swap(target->conn, conn);
    return true;
  }

 private:
  struct Entry {
    std::uint64_t pool = 0;
    std::unique_ptr<Connection> conn;
  };
  std::array<Entry, 4> entries_;
  std::size_t next_victim_ = 0;
};

thread_local ThreadCache t_cache;

std::uint64_t NextPoolId() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

}  // namespace

Pool::Pool(ConnectionConfig config, std::size_t max_idle)
    : id_(NextPoolId()), config_(std::move(config)), max_idle_(max_idle) {}

Pool::~Pool() = default;

SqlResult<Pool::Lease> Pool::Acquire(Pick pick) {
  if (pick != Pick::kNew) {
    if (auto conn = t_cache.Take(id_)) {
      if (pick == Pick::kIdle || conn->LooksAlive()) return Lease(this, std::move(conn));
      // Closed by the server: dropped here; look in the shared list.
    }
  }
  while (pick != Pick::kNew) {
    std::unique_ptr<Connection> conn;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) break;
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
    if (pick == Pick::kIdle || conn->LooksAlive()) return Lease(this, std::move(conn));
    // Closed by the server while idle: drop it (outside the lock) and look again.
  }
  auto conn = Connection::Open(config_);
  if (!conn) return std::unexpected(conn.error());
  return Lease(this, std::move(*conn));
}

void Pool::Release(std::unique_ptr<Connection> conn) {
  if (conn->broken()) return;  // closed here
  // Kept by this thread; what made room (a connection of another pool) is closed here.
  if (t_cache.Put(id_, conn)) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(conn));
}

}  // namespace quarn::datastore
