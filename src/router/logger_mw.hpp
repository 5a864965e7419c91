#pragma once

#include "http/handler.hpp"

namespace quarn::router {

// The request log: serves the request through `next`, then writes one line
// "<forwarded-for or peer> <method> <target> <protocol> <seconds>s <unique id>".
http::Handler LoggerMW(http::Handler next);

}  // namespace quarn::router
