#include "crypto/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tarnivel {

namespace {
// The digest fetched from the provider once: EVP_sha256() makes every initialisation
// fetch it again, which costs more than hashing a log record.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return method;
}

void start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, sha256_method(), nullptr) != 1) throw std::runtime_error("SHA-256 is not available");
}
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::runtime_error("SHA-256 is not available");
  start(ctx_);
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (finished_) {
    start(ctx_);
    finished_ = false;
  }
  EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

Digest Sha256::finish() {
  if (finished_) start(ctx_);  // the digest of nothing
  Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_, d.data(), &n);
  finished_ = true;
  return d;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest d{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, sha256_method(), nullptr);
  return d;
}

}  // namespace tarnivel
