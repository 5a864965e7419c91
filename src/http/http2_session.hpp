#pragma once

#include <memory>

#include "http/connection.hpp"

namespace quarn::http {

// Serves HTTP/2 on an established TLS stream that negotiated "h2". Streams are served
// concurrently; `first_deadline` bounds the wait for the client's first frames.
void StartHttp2Session(std::shared_ptr<ServerCore> core, std::unique_ptr<TlsStream> stream,
                       std::string remote_addr, Clock::time_point first_deadline);

}  // namespace quarn::http
