/*
 * Makes a server row fit for a client by building its full JSON and then removing the private
 * columns, so row_to_json needs no knowledge of privacy. The release's private_columns map also
 * answers whether a single column is private.
 */
#include "server/state/server_row_json.h"

#include <boost/json.hpp>

#include <algorithm>

#include "logic/core/row_json.h"
#include "release/client_schema.h"
#include "release/release_document.h"

namespace tarnivel {

boost::json::object server_row_for_client(const Release& release, const std::vector<Table>& tables,
                                          std::uint32_t table, const Row& row) {
  boost::json::value json = row_to_json(tables, table, row);
  strip_private_columns(release, tables[table].name, json);
  return std::move(json.as_object());
}

std::span<const std::string> private_columns_of(const Release& release, std::string_view table) {
  auto found = release.private_columns.find(table);
  // A table without an entry has no private columns, so is_private_column answers false for it.
  if (found == release.private_columns.end()) return {};
  // A view of the release's own list: it must not outlive the release.
  return found->second;
}

bool is_private_column(const Release& release, std::string_view table, std::string_view column) {
  const std::span<const std::string> private_columns = private_columns_of(release, table);
  return std::find(private_columns.begin(), private_columns.end(), column) != private_columns.end();
}

}  // namespace tarnivel
