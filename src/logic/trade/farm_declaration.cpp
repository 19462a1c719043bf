#include "logic/trade/farm_declaration.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {

std::expected<void, ApiError> fill_declaration(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table> tables = clone_tables(transaction.catalogue().tables);
  auto declarations = find_table(tables, "combined_declaration");
  if (!declarations) return std::unexpected(make_error(404, "missing"));
  auto lines = find_table(tables, "combined_declaration_line");
  if (!lines) return std::unexpected(make_error(404, "missing"));
  auto crops = find_table(tables, "parcel_crop");
  if (!crops) return std::unexpected(make_error(404, "missing"));
  auto declaration = transaction.get_row(declarations->number, *call.row);
  if (!declaration) return std::unexpected(make_error(404, "missing"));
  const Value year = cell(declarations->table, *declaration, "year");

  const Value by_declaration[] = {Value::Reference{*call.row}};
  for (std::uint64_t id : ids_by_index(transaction, *lines, "declaration", by_declaration))
    if (auto line = transaction.get_row(lines->number, id)) remove_row(transaction, lines->number, id, line->tx);

  const Value by_year[] = {year};
  std::vector<Row> year_crops;
  for (std::uint64_t id : ids_by_index(transaction, *crops, "year", by_year))
    if (auto crop = transaction.get_row(crops->number, id)) year_crops.push_back(std::move(*crop));
  std::stable_sort(year_crops.begin(), year_crops.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  for (const Row& crop : year_crops) {
    Value area = cell(crops->table, crop, "area");
    if (area.is_null()) area = Value::Quantity{0};
    add_row(transaction, lines->number,
            make_row(lines->table, {{"declaration", Value::Reference{*call.row}},
                                    {"cultivation", Value::Reference{crop.id}},
                                    {"area", std::move(area)}}));
  }
  return {};
}

}  // namespace tarnivel
