#include "logic/core/row_json.h"

#include <boost/json.hpp>

#include "engine/db/engine.h"
#include "types/client_json.h"

namespace tarnivel {

std::optional<std::uint32_t> TablesValueContext::table_number_by_name(std::string_view name) const {
  for (std::size_t i = 0; i < tables_->size(); ++i) {
    if (!(*tables_)[i].hidden && (*tables_)[i].name == name) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

std::optional<std::string> TablesValueContext::table_by_number(std::uint32_t number) const {
  if (number >= tables_->size()) return std::nullopt;
  return (*tables_)[number].name;
}

std::int64_t TablesValueContext::now_micros() const { return system_now_micros(); }

std::expected<std::string, std::string> TablesValueContext::hash_password(std::string_view) const {
  return std::unexpected(std::string("no password is read here"));
}

boost::json::object row_to_json(const std::vector<Table>& tables, std::uint32_t table, const Row& row,
                                boost::json::storage_ptr storage) {
  const Table& def = tables.at(table);
  TablesValueContext context(tables);
  static const Value kNull{};
  boost::json::object object(std::move(storage));
  object.reserve(def.columns.size() + 2);
  object["id"] = row.id;
  object["tx"] = row.tx;
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const Column& column = def.columns[i];
    if (column.hidden) continue;
    const Value& cell = i < row.values.size() ? row.values[i] : kNull;
    object[column.name] = render_value_json(column.ty, column.values, cell, context);
  }
  return object;
}

}  // namespace tarnivel
