#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace quarn::http {

// Server TLS context: TLS 1.2 and 1.3 with ECDHE and AEAD ciphers only, the certificate
// chain and key from PEM files, ALPN choosing "h2" over "http/1.1".
Result<std::unique_ptr<boost::asio::ssl::context>> MakeServerTlsContext(
    const std::string& cert_path, const std::string& key_path);

}  // namespace quarn::http
