// The server's ValueContext: the table list of one catalogue (server or administration)
// and the server's key, through which cells are parsed and rendered. Built on the spot by
// its users; it borrows both and must not outlive them.
#pragma once

#include <vector>

#include "crypto/sealing.h"
#include "engine/catalogue/catalogue.h"
#include "types/value_context.h"

namespace tarnivel {

class ServerValueContext final : public ValueContext {
 public:
  ServerValueContext(const std::vector<Table>& tables, const SealingKey& key) : tables_(tables), key_(key) {}

  // The first visible table of that name, byte for byte.
  std::optional<std::uint32_t> table_number_by_name(std::string_view name) const override;
  std::optional<std::string> table_by_number(std::uint32_t number) const override;
  // The text sealed with the server's key (a fresh nonce each time).
  std::string seal_secret(std::string_view text) const override;
  std::int64_t now_micros() const override;
  std::expected<std::string, std::string> hash_password(std::string_view password) const override;

 private:
  const std::vector<Table>& tables_;
  const SealingKey& key_;
};

}  // namespace tarnivel
