// The amounts of sales and purchase lines and the totals of their documents.
//
// A line that a transaction touched is completed and recomputed at commit: its
// description and VAT code come from its product when it has none, a purchase line gets
// a ledger account (its product group's `purchase_account`, the settings'
// `stock_input_account` for a stocked product under automatic valuation, else the
// settings' `expense_account`), a line without position gets the one after the highest
// of its document, a price with more decimals than the settings' `price_precision` is
// refused (a price is kept as sent), a new or changed quantity is rounded to
// `quantity_precision`, and
//   net = price x quantity x (1 - discount), rounded once to hundredths;
//   vat = net x the VAT code's percentage on the document's date, rounded to hundredths
//         (0 without a code, or for a reverse-charged code).
// A sale under the margin scheme (a `secondhand` purchase behind the line) takes its net
// and VAT from the margin instead. A document's `net`, `vat` and `gross` are the sums of
// its lines. Rounding is half away from zero throughout.
//
// The precisions are today's, and hold what is entered today. A line of a document made
// from another (its `origin`: a credit note, a conversion, a recurring invoice, a
// return's credit note) may carry the price that a committed line of the origin holds
// for the same product, and with it that line's quantity (or its negation), at the
// precision they were made at, so that a copy values what it copies to the cent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;
struct DocumentFamily;

// The ledger account that the product's group names in the column; none when
// `product_group`, the product's group or that Reference is missing.
std::optional<std::uint64_t> product_group_account(const RowSource& source, const Table& products,
                                                   const Row& product, std::string_view column);

// Recomputes the line (its stored row given) of the document and writes it back when it
// changed. Refusals (Invalid): "more decimals than the price precision of 2" on `price`
// (price_beyond_precision) unless the price is carried from the origin; "too large" on
// `quantity` or `net` when the amount does not fit; "no
// percentage valid on the document's date" on `vat_code`.
std::expected<void, EngineError> recompute_document_line(WriteTransaction& transaction, const DocumentFamily& family,
                                                         const FoundTable& lines, const Row& line,
                                                         const Table& documents, const Row& document);

// Sets the document's `net`, `vat` and `gross` to the sums of its lines' and writes it
// back when they changed; a sum beyond the range refuses the commit as "too large" on
// the total concerned.
std::expected<void, EngineError> total_document(WriteTransaction& transaction, const FoundTable& documents,
                                                const FoundTable& lines, std::uint64_t document);
// The same in the document's row as the caller holds it; the caller writes the row.
std::expected<void, EngineError> set_document_totals(const WriteTransaction& transaction, const FoundTable& documents,
                                                     const FoundTable& lines, Row& document);

}  // namespace tarnivel
