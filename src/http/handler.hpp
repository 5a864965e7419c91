#pragma once

#include <functional>

#include "http/message.hpp"

namespace quarn::http {

// Serves one request by filling the response. Handlers run on the worker pool and may
// block (database, Canvas); they never know the protocol that carried the request.
using Handler = std::function<void(Request&, Response&)>;

// Wraps a handler in another: logging, authentication, common headers.
using Middleware = std::function<Handler(Handler)>;

}  // namespace quarn::http
