// The margin scheme of the second-hand module in the books, kept beside the document
// posting, which asks compute_margin_vat for every line it posts. An article bought
// without VAT is held on the margin stock account ("secondhand.stock"); sold, its buyer
// pays VAT on the margin (the price less the purchase price) only; sold or scrapped, its
// purchase value moves to the margin purchases account ("secondhand.purchases").
//
// A line of a negative amount credits the article's recorded sale: its VAT is what it
// takes off the VAT of the sale's margin, against the same purchase price, and once the
// sale is credited in full the article is back in the margin stock. A loss counts as a
// margin of nil, per article.
//
// The settings' `secondhand_margin_method` "global" settles the VAT per period over all
// margin goods instead, so that no line carries VAT of its own. Percentages are
// fractions with six decimals; amounts are hundredths.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

// The VAT contained in a margin at the percentage: margin x p / (1 + p), to the cent,
// half away from zero; 0 for a margin of zero or less, or a percentage of -100 %. None
// when the VAT leaves the range (the caller refuses it as "too large").
std::optional<i128> margin_vat_amount(i128 margin, i128 percentage);

// Whether the settings row's `secondhand_margin_method` is the choice "global".
bool uses_global_margin_method(const Table& settings, const Row& row);

// The margin-scheme purchase that the sales line's `secondhand` names; none when the
// line names none, it is gone, or its `margin_scheme` is not true.
std::optional<Row> find_secondhand_purchase(const WriteTransaction& transaction, const Table& lines,
                                            const std::vector<Value>& line);

// What the article was sold for before a line of the amount: its `sale_price` when the
// line credits (a negative amount) an article in the state "sold", else 0 (a sale starts
// from nothing sold).
i128 sale_credited(const Table& purchases, const Row& purchase, i128 amount);

// The change that a line of the amount (VAT included) makes to the article's margin as
// it counts, a loss as nil: max(0, sold_for + amount - price) - max(0, sold_for - price).
// None when it leaves the range.
std::optional<i128> margin_change(i128 sold_for, i128 amount, i128 price);

struct MarginVat {
  i128 base = 0;  // the line's net
  i128 vat = 0;
};
// The net and VAT of a sales line that sells a margin-scheme article, given its amount
// before VAT (hundredths) and the document's date: under the global method (amount, 0);
// else the VAT of the margin at the line's VAT code on the date, less the VAT of the
// margin of the sale it credits (sale_credited). None when the line sells
// no such article or its code has no percentage on the date: ordinary VAT applies.
// Unexpected ("too large") when the margin or its VAT leaves the range.
std::expected<std::optional<MarginVat>, std::string> compute_margin_vat(const WriteTransaction& transaction,
                                                                        const Table& lines,
                                                                        const std::vector<Value>& line, i128 amount,
                                                                        std::int32_t date);

// Books the purchase's `price` out of the margin stock while the article is in it (the
// entries sourced at the purchase book nothing below zero on the stock account): margin
// purchases + price, margin stock - price, in the general journal on the date, sourced at
// the purchase. Nothing for a purchase that is gone or priced 0. The texts: "no entries",
// "the margin stock account is not there", "the margin purchases account is not there",
// "no general journal".
std::optional<std::string> post_margin_stock_entry(WriteTransaction& transaction, const FoundTable& purchases,
                                                   std::uint64_t purchase, std::int32_t date);

// The way back, for an article returned: what the entries sourced at the purchase took
// out of the margin stock goes back into it from the margin purchases. Nothing when the
// article is not out of the stock. The same texts.
std::optional<std::string> return_to_margin_stock(WriteTransaction& transaction, const FoundTable& purchases,
                                                  std::uint64_t purchase, std::int32_t date);

}  // namespace tarnivel
