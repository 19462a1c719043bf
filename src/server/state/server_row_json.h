// A row of a server table as a client may see it: "id", "tx", then the visible columns by
// name, less the columns the release's client schema marks private for that table (the
// password of `account`, the token of `session`, the secret of `device`).
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

struct Release;

// REQUIRES: `table` is a number of `tables`, the server catalogue's list.
boost::json::object server_row_for_client(const Release& release, const std::vector<Table>& tables,
                                          std::uint32_t table, const Row& row);

// Whether the release marks the column of the server table private: such a column is
// never shown, filtered or sorted on for a client.
bool is_private_column(const Release& release, std::string_view table, std::string_view column);

// The columns the release marks private for the server table (none for another table).
std::span<const std::string> private_columns_of(const Release& release, std::string_view table);

}  // namespace tarnivel
