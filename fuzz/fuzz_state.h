// What several fuzz targets share: the release the build assembles, a value context that
// neither hashes nor seals (both are slow or random, and neither is what is fuzzed), and
// engines opened once per process in its scratch directory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "release/release_document.h"
#include "server/state/value_context_impl.h"
#include "types/value_context.h"

namespace tarnivel {
struct Engine;
}

namespace tarnivel::fuzz {

// The shipped release, read once.
const Release& shipped_release();

// A context over a table list: names and numbers as the server's, secrets sealed to a
// fixed text, passwords "hashed" to a fixed PHC-like text, a fixed clock.
class FuzzValueContext final : public ValueContext {
 public:
  explicit FuzzValueContext(const std::vector<Table>& tables) : tables_(tables, key_) {}
  std::optional<std::uint32_t> table_number_by_name(std::string_view name) const override {
    return tables_.table_number_by_name(name);
  }
  std::optional<std::string> table_by_number(std::uint32_t number) const override {
    return tables_.table_by_number(number);
  }
  std::string seal_secret(std::string_view) const override { return "sealed"; }
  std::int64_t now_micros() const override { return 1'780'000'000'000'000; }
  std::expected<std::string, std::string> hash_password(std::string_view) const override {
    return std::string("$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA");
  }

 private:
  SealingKey key_{};
  ServerValueContext tables_;
};

// An engine of the release document's administration tables, opened once per name in
// the scratch directory. Stops the process when it cannot be opened.
std::shared_ptr<Engine> fuzz_engine(std::string_view name, const Release& release);

// The release read from a document held in the target; stops the process on a refusal.
Release fixture_release(std::string_view document);

}  // namespace tarnivel::fuzz

namespace tarnivel {
class ServerTables;
}

namespace tarnivel::fuzz {

// A server directory laid out and opened once per process over the shipped release: an
// active administrator account, administration 1, and kFuzzSessions sessions of that
// account whose tokens are "FUZZ-SESSION-<n>" (several, so that the pace of one second
// does not refuse every request of a fast run).
inline constexpr int kFuzzSessions = 64;
std::shared_ptr<ServerTables> fuzz_server();

}  // namespace tarnivel::fuzz
