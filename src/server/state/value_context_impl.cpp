/*
 * Answers table lookups from the borrowed list, where a table's number is its index, and passes
 * sealing, the clock and password hashing on to free functions.
 */
#include "server/state/value_context_impl.h"

#include "crypto/password_hash.h"
#include "engine/db/engine.h"

namespace tarnivel {

std::optional<std::uint32_t> ServerValueContext::table_number_by_name(std::string_view name) const {
  for (std::size_t i = 0; i < tables_.size(); ++i)
    if (!tables_[i].hidden && tables_[i].name == name) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// Unlike the lookup by name, this also names hidden tables.
std::optional<std::string> ServerValueContext::table_by_number(std::uint32_t number) const {
  if (number >= tables_.size()) return std::nullopt;
  return tables_[number].name;
}

std::string ServerValueContext::seal_secret(std::string_view text) const { return seal(key_, text); }

std::int64_t ServerValueContext::now_micros() const { return system_now_micros(); }

std::expected<std::string, std::string> ServerValueContext::hash_password(std::string_view password) const {
  // Qualified, because the bare name would find this member and recurse.
  return tarnivel::hash_password(password);
}

}  // namespace tarnivel
