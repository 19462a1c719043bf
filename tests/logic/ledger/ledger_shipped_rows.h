// Rows the ledger's tests on the release the product ships make and look up the same way.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::ledger_shipped_rows {

// A sales invoice of one line of 10.00 at 9% VAT, sent by the bookkeeper.
inline logic_test::Answer send_invoice(logic_test::ShippedAdministration& shop, std::uint64_t client,
                                       const char* date) {
  return logic_test::sent_invoice(shop, client, date, "10.00", "V9", "Brood");
}

// The row of the table whose column reads so; 0 when there is none.
inline std::uint64_t row_where(logic_test::ShippedAdministration& shop, std::string_view table_name,
                               std::string_view column, std::string_view words) {
  const FoundTable found = shop.table(table_name);
  for (const Row& row : shop.rows(table_name))
    if (logic_test::cell_words(cell(found.table, row, column)) == words) return row.id;
  return 0;
}

// The stored entries whose column holds the value.
inline std::vector<std::uint64_t> entries_where(logic_test::ShippedAdministration& shop, std::string_view column,
                                                const Value& value) {
  const FoundTable entries = shop.table("entry");
  std::vector<std::uint64_t> ids;
  for (const Row& row : shop.rows("entry"))
    if (cell(entries.table, row, column) == value) ids.push_back(row.id);
  return ids;
}

}  // namespace tarnivel::ledger_shipped_rows
