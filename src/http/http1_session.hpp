#pragma once

#include <memory>

#include "http/connection.hpp"

namespace quarn::http {

// Serves HTTP/1.1 on an established TLS stream until the peer closes, asks to close, or a
// time limit passes. `first_deadline` bounds the first request's header (it continues the
// handshake's limit).
void StartHttp1Session(std::shared_ptr<ServerCore> core, std::unique_ptr<TlsStream> stream,
                       std::string remote_addr, Clock::time_point first_deadline);

}  // namespace quarn::http
