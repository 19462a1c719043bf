#include "crypto/sha256.h"

// The library's SHA-256 block functions, without its provider layer. Setting up a
// provider's digest context (EVP_DigestInit_ex) allocates and frees the algorithm's
// state on every digest and takes the method's shared reference count: with 14 threads
// hashing 16 bytes at once, 300 ns a digest against 86 ns here, the same code doing the
// hashing (SHA extensions where the processor has them). The functions are marked
// deprecated in OpenSSL 3, which still ships and maintains them.
#include <openssl/crypto.h>
#include <openssl/sha.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tarnivel {

namespace {
SHA256_CTX* context(unsigned char* state) { return reinterpret_cast<SHA256_CTX*>(state); }
}  // namespace

static_assert(sizeof(SHA256_CTX) <= Sha256::kStateSize && alignof(SHA256_CTX) <= alignof(std::uint64_t));

Sha256::Sha256() { SHA256_Init(context(state_)); }

// The state may hold the end of a secret's bytes (a token's, a code's).
Sha256::~Sha256() { OPENSSL_cleanse(state_, sizeof state_); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (finished_) {
    SHA256_Init(context(state_));
    finished_ = false;
  }
  SHA256_Update(context(state_), bytes.data(), bytes.size());
}

Digest Sha256::finish() {
  if (finished_) SHA256_Init(context(state_));  // the digest of nothing
  Digest d{};
  SHA256_Final(d.data(), context(state_));
  finished_ = true;
  return d;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

}  // namespace tarnivel

#pragma GCC diagnostic pop
