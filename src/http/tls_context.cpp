#include "http/tls_context.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quarn::http {

namespace ssl = boost::asio::ssl;

namespace {

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  unsigned char* chosen = nullptr;
  int rv = nghttp2_select_next_protocol(&chosen, outlen, in, inlen);
  if (rv < 0) return SSL_TLSEXT_ERR_NOACK;  // no common protocol: plain HTTP/1.1
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Errors as Go's tls.LoadX509KeyPair words them, so the operator sees the same lines.
Status CheckReadable(const std::string& path) {
  std::ifstream in(path);
  if (!in) return Failf("open {}: {}", path, LowerFirst(std::strerror(errno)));
  return {};
}

std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

Result<std::unique_ptr<ssl::context>> MakeServerTlsContext(const std::string& cert_path,
                                                           const std::string& key_path) {
  if (auto s = CheckReadable(cert_path); !s) return std::unexpected(s.error());
  if (auto s = CheckReadable(key_path); !s) return std::unexpected(s.error());

  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  SSL_CTX_set_options(
      native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(native,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1) {
    return Failf("tls: failed to set cipher list: {}", OpenSslError());
  }
  SSL_CTX_set1_groups_list(native, "X25519:P-256:P-384");
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_SERVER);

  if (SSL_CTX_use_certificate_chain_file(native, cert_path.c_str()) != 1) {
    return Failf("tls: failed to load certificate {}: {}", cert_path, OpenSslError());
  }
  if (SSL_CTX_use_PrivateKey_file(native, key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Failf("tls: failed to load private key {}: {}", key_path, OpenSslError());
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    return Fail("tls: private key does not match public key");
  }
  SSL_CTX_set_alpn_select_cb(native, SelectAlpn, nullptr);
  return ctx;
}

}  // namespace quarn::http
