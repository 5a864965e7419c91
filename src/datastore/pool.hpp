#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "datastore/connection.hpp"
#include "datastore/connection_string.hpp"

namespace quarn::datastore {

// Connections opened on demand and kept for reuse, safe for concurrent use. There is no limit
// on open connections. A connection goes back first to a small cache of the thread that used
// it, so that a thread keeps talking to the same server thread (under load, handing
// connections from thread to thread costs a third of the throughput); beyond that, at most
// `max_idle` idle ones are kept in a list that all threads share. A connection found lost is
// dropped; an idle one that the server has closed (restart, kill, timeout) can also be found
// before use (Pick::kChecked).
class Pool {
 public:
  // A connection taken from the pool for one operation; goes back when the lease ends,
  // unless it was found broken.
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (conn_) pool_->Release(std::move(conn_));
    }
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  explicit Pool(ConnectionConfig config, std::size_t max_idle = 64);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  enum class Pick {
    kIdle,     // the most recently used idle connection, else a new one
    kChecked,  // an idle one whose socket shows no sign of a close (one system call), else new
    kNew,      // always a new connection
  };
  // Reads and transactions take kIdle: they may run again after a loss. A single write
  // cannot, so it takes kChecked and does not meet a connection the server has closed.
  SqlResult<Lease> Acquire(Pick pick = Pick::kChecked);

  const ConnectionConfig& config() const { return config_; }

 private:
  void Release(std::unique_ptr<Connection> conn);

  // Names this pool in the threads' caches (an address could be reused by a later pool).
  const std::uint64_t id_;
  const ConnectionConfig config_;
  const std::size_t max_idle_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mu_; newest last
};

}  // namespace quarn::datastore
