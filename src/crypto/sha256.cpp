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

// Digest contexts are kept per thread and set up again for each digest. A new context
// takes a reference on the shared digest method, and releases it when freed: one atomic
// count that every thread hashing at once contends for. With 15 threads hashing 40 bytes
// at once, a digest took about 2.4 us that way, against 0.3 us with a kept context.
constexpr int kKeptContexts = 4;
struct KeptContexts {
  EVP_MD_CTX* free[kKeptContexts];
  int count;
  bool gone;  // the thread is ending: contexts are freed, not kept
};
thread_local KeptContexts kept{};  // trivially destructible: usable until the thread ends

struct ThreadEnd {
  ~ThreadEnd() {
    kept.gone = true;
    while (kept.count > 0) EVP_MD_CTX_free(kept.free[--kept.count]);
  }
};

EVP_MD_CTX* take_context() {
  thread_local ThreadEnd frees_them;  // made on the thread's first digest
  EVP_MD_CTX* ctx = kept.count > 0 ? kept.free[--kept.count] : EVP_MD_CTX_new();
  if (!ctx) throw std::runtime_error("SHA-256 is not available");
  return ctx;
}

void give_back(EVP_MD_CTX* ctx) {
  if (!kept.gone && kept.count < kKeptContexts)
    kept.free[kept.count++] = ctx;
  else
    EVP_MD_CTX_free(ctx);
}
}  // namespace

Sha256::Sha256() : ctx_(take_context()) {
  try {
    start(ctx_);
  } catch (...) {
    EVP_MD_CTX_free(ctx_);
    throw;
  }
}

Sha256::~Sha256() {
  // A finished digest has wiped its input from the context; an unfinished one is freed,
  // which wipes it.
  if (finished_)
    give_back(ctx_);
  else
    EVP_MD_CTX_free(ctx_);
}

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
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

}  // namespace tarnivel
