// Rows and report cells as the client receives them. Cells are written in their client
// JSON form (types/client_json.h) with a value context over one catalogue's tables,
// which names the tables of AnyReference cells.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value_context.h"

namespace tarnivel {

// Names tables by their place in the list (hidden ones included, as stored references
// may point at them) and finds visible ones by name. For writing cells only: it seals
// nothing and hashes no password.
class TablesValueContext final : public ValueContext {
 public:
  explicit TablesValueContext(const std::vector<Table>& tables) : tables_(&tables) {}

  std::optional<std::uint32_t> table_number_by_name(std::string_view name) const override;
  std::optional<std::string> table_by_number(std::uint32_t number) const override;
  std::string seal_secret(std::string_view) const override { return {}; }
  std::int64_t now_micros() const override;
  std::expected<std::string, std::string> hash_password(std::string_view) const override;

 private:
  const std::vector<Table>* tables_;
};

// {"id", "tx", then each visible column by name with its cell}; a missing cell is written
// as Null. The object is made in `storage` (the default resource when none), so that a
// page of rows can share one. REQUIRES: the table number is one of the list's.
boost::json::object row_to_json(const std::vector<Table>& tables, std::uint32_t table, const Row& row,
                                boost::json::storage_ptr storage = {});

}  // namespace tarnivel
