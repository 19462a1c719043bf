// What the client JSON tests share: a ValueContext over a small fixed table list, the
// Period unit names, a day of March 2026, and the stored JSON of a cell.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "types/json_writer.h"
#include "types/stored_json.h"
#include "types/value_context.h"

namespace tarnivel::client_json_test {

using K = ColumnType::Kind;

inline constexpr std::int32_t k20260315 = 20527;

inline ColumnType type_of(K kind) { return {kind, ""}; }

inline const std::vector<std::string> kPeriods = {"month", "quarter", "year"};

// The stored JSON of the cell.
inline std::string stored(const Value& v) {
  std::string out;
  JsonWriter w(out);
  serialize_value(v, w);
  return out;
}

class FakeContext final : public ValueContext {
 public:
  // (name, hidden); "old" is hidden and shares its name with a later visible table.
  std::vector<std::pair<std::string, bool>> tables = {
      {"relation", false}, {"old", true}, {"invoice", false}, {"old", false}};
  mutable std::atomic<int> hashes{0};

  std::optional<std::uint32_t> table_number_by_name(std::string_view name) const override {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (tables[i].first == name && !tables[i].second) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
  }
  std::optional<std::string> table_by_number(std::uint32_t number) const override {
    if (number >= tables.size()) return std::nullopt;
    return tables[number].first;
  }
  std::string seal_secret(std::string_view text) const override { return "sealed(" + std::string(text) + ")"; }
  std::int64_t now_micros() const override { return 1'700'000'000'000'000; }
  std::expected<std::string, std::string> hash_password(std::string_view password) const override {
    ++hashes;
    if (password == "break the hasher") return std::unexpected(std::string("memory allocation error"));
    return "$argon2id$fake$" + std::string(password);
  }
};

}  // namespace tarnivel::client_json_test
