// Processing a confirmed return (the runner sets "processed"). In one transaction:
//
//   1. the returned stock products are booked at once: one "return" transfer, already
//      done, with a done move per line of a stock product, from the main warehouse's
//      shipping location into its internal one (sales side) or from the internal into
//      the receiving location (purchase side);
//   2. when the outcome is "credit": a draft sales credit note (sales side; against the
//      document the goods came from, priced and described by its first line of the same
//      product, at the price that line holds whatever the price precision is now, else at
//      the product's sales price at today's precision) or a new purchase credit note
//      (purchase side; at the products' purchase prices), one line per return line with
//      a product, for minus the returned quantity;
//   3. the return gets its `transfer` and `credit_note`.
//
// The returned quantity of a line is its `received` when that is not zero, else its
// `quantity`. The documents module's hook completes the credit note at commit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;

std::expected<void, ApiError> process_return(ActionCall& call);

// A Quantity payload: `received` when it holds a decimal other than zero, else
// `quantity`, else 0.
i128 returned_quantity(const Table& lines, const Row& line);

// A copy of the cell of the row with that id; Null when the row is gone or the column
// absent.
Value cell_of_row_id(const RowReader& source, const FoundTable& table, std::uint64_t id, std::string_view column);

// The rows of the line table under its index `document` for the document, in index
// order.
std::vector<Row> document_lines(const FoundTable& lines, const RowReader& source, std::uint64_t document);

// The first of the rows whose `product` refers to the product.
std::optional<Row> first_line_with_product(const std::vector<Row>& rows, const Table& table, std::uint64_t product);

// A copy of the row's `client` cell.
Value client_of_row(const Table& table, const Row& row);

}  // namespace tarnivel
