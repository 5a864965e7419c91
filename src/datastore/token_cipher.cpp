/*
 * Seals and opens token values with AES-256-GCM, binding each value to a caller-given context that
 * is authenticated but not stored. Seal emits kPrefix followed by the base64 of nonce, ciphertext
 * and tag. Open returns a value without that prefix unchanged and otherwise checks and decrypts
 * it. Both get a per-thread context from KeyedContext, with the key of this cipher's id already
 * set, and only supply a new nonce per value. When the cipher is not enabled, Seal passes values
 * through and Open refuses prefixed ones.
 */
#include "datastore/token_cipher.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/crypto.hpp"
#include "datastore/datastore.hpp"

namespace quarn::datastore {
namespace {

// The nonce length GCM takes by default, so the contexts need no separate IV length setting.
constexpr int kNonceSize = 12;
// The full 16-byte tag is stored and checked.
constexpr int kTagSize = 16;

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// The cipher fetched from the provider once: an implicit fetch on every use costs more than the
// encryption of a token.
const EVP_CIPHER* Aes256Gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// A context of this thread with the key of cipher `id` already set up, for one direction. The
// key schedule is then computed once per thread, not once per value.
EVP_CIPHER_CTX* KeyedContext(std::uint64_t id, const std::string& key, bool encrypt) {
  struct Slot {
    std::uint64_t id = 0;
    CipherCtx ctx;
  };
  // Slot 0 decrypts and slot 1 encrypts. Id 0 marks an empty slot; no TokenCipher has it, because
  // New counts from 1. Using another cipher on the same thread replaces the slot's context.
  thread_local Slot slots[2];
  Slot& slot = slots[encrypt ? 1 : 0];
  if (slot.id == id && slot.ctx) return slot.ctx.get();
  // Cleared first, so that a failed setup below leaves the slot empty instead of tagged with the
  // new id.
  slot.id = 0;
  slot.ctx.reset(EVP_CIPHER_CTX_new());
  if (!slot.ctx) return nullptr;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  int ok = encrypt ? EVP_EncryptInit_ex(slot.ctx.get(), Aes256Gcm(), nullptr, k, nullptr)
                   : EVP_DecryptInit_ex(slot.ctx.get(), Aes256Gcm(), nullptr, k, nullptr);
  if (ok != 1) {
    slot.ctx.reset();
    return nullptr;
  }
  slot.id = id;
  return slot.ctx.get();
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

Result<std::string> DecodeTokenKey(std::string_view base64) {
  auto key = crypto::Base64Decode(base64);
  if (!key) return Failf("invalid token key: {}", key.error().message());
  // Base64 that decodes to any length other than kKeySize is refused.
  if (key->size() != TokenCipher::kKeySize) {
    return Failf("invalid token key: need {} bytes, got {}", TokenCipher::kKeySize, key->size());
  }
  return key;
}

Result<TokenCipher> TokenCipher::New(std::string key) {
  // Accepts an empty key or one of exactly kKeySize bytes.
  if (!key.empty() && key.size() != kKeySize) {
    return Failf("invalid token key: need {} bytes, got {}", kKeySize, key.size());
  }
  // Each cipher gets its own id, so a thread never reuses a context keyed for another cipher, even
  // one with the same key.
  static std::atomic<std::uint64_t> next_id{1};
  return TokenCipher(std::move(key), next_id++);
}

Result<std::string> TokenCipher::Seal(std::string_view plain, std::string_view context) const {
  if (!enabled()) return std::string(plain);
  EVP_CIPHER_CTX* ctx = KeyedContext(id_, key_, true);
  if (ctx == nullptr) return Fail("cipher: setup failed");
  // A fresh random nonce for each value, kept as the first 12 bytes. out then grows to hold the
  // ciphertext and the tag; 5 bytes of plain give 33 bytes, or 44 base64 characters.
  std::string out = crypto::RandomBytes(kNonceSize);
  out.resize(kNonceSize + plain.size() + kTagSize);
  int len = 0;
  // Re-initialising with only the nonce keeps the key schedule. The context goes in as additional
  // data with no output, the ciphertext follows the nonce, and the tag goes after it.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, Bytes(out)) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &len, Bytes(context), static_cast<int>(context.size())) !=
          1 ||
      EVP_EncryptUpdate(ctx, Bytes(out) + kNonceSize, &len, Bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, Bytes(out) + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                          Bytes(out) + kNonceSize + plain.size()) != 1) {
    return Fail("cipher: encryption failed");
  }
  return std::string(kPrefix) + crypto::Base64Encode(out);
}

Result<std::string> TokenCipher::Open(std::string_view stored, std::string_view context) const {
  // Values without the prefix are returned as stored, even when a key is configured.
  if (!stored.starts_with(kPrefix)) return std::string(stored);
  if (!enabled()) return Fail("token is encrypted but no token key is configured");
  auto raw = crypto::Base64Decode(stored.substr(kPrefix.size()));
  // A sealed value is at least nonce plus tag, 28 bytes; an empty plaintext gives exactly 28.
  if (!raw || raw->size() < kNonceSize + kTagSize) return Fail("cipher: malformed token value");
  EVP_CIPHER_CTX* ctx = KeyedContext(id_, key_, false);
  if (ctx == nullptr) return Fail("cipher: setup failed");
  const std::size_t text_size = raw->size() - kNonceSize - kTagSize;
  std::string plain(text_size, '\0');
  int len = 0;
  // The tag must be set before DecryptFinal, which verifies it. A different context or key, or any
  // altered byte, makes the call fail, and no plaintext is returned.
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, Bytes(*raw)) != 1 ||
      EVP_DecryptUpdate(ctx, nullptr, &len, Bytes(context), static_cast<int>(context.size())) !=
          1 ||
      EVP_DecryptUpdate(ctx, Bytes(plain), &len, Bytes(*raw) + kNonceSize,
                        static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                          Bytes(*raw) + kNonceSize + text_size) != 1 ||
      EVP_DecryptFinal_ex(ctx, Bytes(plain) + len, &len) != 1) {
    return Fail("cipher: message authentication failed");
  }
  return plain;
}

}  // namespace quarn::datastore
