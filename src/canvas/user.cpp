/*
 * Reads one Canvas user by ID from /users/{id} with FetchOne, under the prefix Canvas.UserById.
 */
#include <fmt/format.h>

#include "canvas/canvas.hpp"
#include "canvas/fetch.hpp"

namespace quarn::canvas {

Result<User> Client::UserByID(std::int64_t userID) const {
  return FetchOne<User>(fmt::format("{}/users/{}", baseurl_, userID), "Canvas.UserById",
                        Transport::kUnchanged);
}

}  // namespace quarn::canvas
