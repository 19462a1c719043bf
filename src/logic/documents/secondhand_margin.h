// The margin scheme of the second-hand module in the books, kept beside the document
// posting, which asks compute_margin_vat for every line it posts. An article bought
// without VAT is held on the margin stock account ("secondhand.stock"); sold, its buyer
// pays VAT on the margin (the price less the purchase price) only; sold or scrapped, its
// purchase value moves to the margin purchases account ("secondhand.purchases").
//
// A line of a negative amount credits the article's recorded sale: its VAT is what it
// takes off the VAT of the sale's margin, against the same purchase price, and once the
// sale is credited in full the article is back in the margin stock. A loss counts as a
// margin of nil, per article. A credit note's line follows the line it credits (the
// line of the credit note's `origin` that sells the same article): its method and the
// percentage of that line's date, never more VAT back than that line carried, whatever
// the settings say on the credit note's date.
//
// The settings' `secondhand_margin_method` "global" settles the VAT per period over all
// margin goods instead, so that no line carries VAT of its own: the period's margin VAT
// is booked from the margin sales account to the VAT payable when the period is closed
// (settle_global_margin). Each line records the method it was posted under
// (`margin_method`) and the margin it added (`margin`), so that a period reads the same
// after later credits and a change of method. Percentages are fractions with six
// decimals; amounts are hundredths.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"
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

// The line that a credit note's line takes back: the first line (by id) of the credit
// note's `origin` that sells the same article for a positive amount, on a document that
// is posted (has an entry). None for a line of a positive amount, or without such a line.
std::optional<Row> credited_margin_line(const RowSource& source, const Table& lines, const std::vector<Value>& line);

struct MarginVat {
  i128 base = 0;  // the line's net
  i128 vat = 0;
  i128 margin = 0;      // what the line adds to the margin (a loss as nil); the amount under the global method
  bool global = false;  // settled per period, not per line
};
// The net and VAT of a sales line that sells a margin-scheme article, given its amount
// before VAT (hundredths) and the document's date: under the global method (amount, 0);
// else the VAT of the margin at the line's VAT code on the date, less the VAT of the
// margin of the sale it credits (sale_credited). The method is the settings' for a sale,
// that of the credited line for a credit (credited_margin_line), and then the percentage
// is that of the credited document's date and the VAT given back at most what the
// credited line carried. None when the line sells no such article or its code has no
// percentage on the date: ordinary VAT applies. Unexpected ("too large") when the margin
// or its VAT leaves the range.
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

// The margin goods' figures of one period of the administration, from the posted sales
// lines that sell them (each counted in its document's period, by the method it was
// posted under: a line without `margin_method` by the settings' method) and, under the
// global method, the purchases dated in it.
//   per article  sales, purchases (the article's price for a sale; for a credit the
//                share of it that the credit takes of the credited sale, all of it
//                without a credited line), margin (the lines' `margin`), VAT (the lines'
//                VAT, as booked);
//   global       sales, purchases of all margin goods dated in the period but those
//                whose price the period's lines per article count against their sales
//                (sold per article in it and not credited back in it: each purchase
//                counts once in a month that mixes both methods), margin =
//                sales - purchases + the negative margin carried from earlier periods of
//                the same calendar year (a period is settled globally when a line of it
//                was posted so, or it has no line per article and the method is global);
//                VAT = margin_vat_amount of the margin at the percentage of "VMA" on the
//                period's last day.
// `booked_*` is what the entries sourced at the period (settle_global_margin) hold on
// lines with a VAT code.
struct MarginPeriod {
  Value::Period period;
  std::uint64_t id = 0;  // the period row
  std::int32_t start = 0;
  std::int32_t end = 0;
  i128 sales = 0, purchases = 0, margin = 0, turnover = 0, vat = 0;
  bool global = false;
  i128 global_turnover = 0, global_vat = 0;
  i128 booked_turnover = 0, booked_vat = 0;
};
// The margin-scheme VAT code: the first `vat_code` row whose `code` is "VMA".
std::optional<std::uint64_t> margin_vat_code(const RowSource& source);

// Every period of the administration, in order; 400 "invalid" "too large" on the column
// ("sales", "purchases", "margin", "turnover", "vat") of a figure that leaves the range.
std::expected<std::vector<MarginPeriod>, ApiError> margin_periods(const RowSource& source);

// Books what the global method's margin VAT of the period adds to what entries sourced
// at the period booked before: on the period's last day, in the general journal, the
// margin moves on the margin sales account from its line without VAT code to one with
// "VMA" (its turnover and VAT), and the VAT to the code's payable account. Nothing when
// the figures are booked already. The texts: "too large", "no general journal", "the
// margin sales account is not there", "the VAT code VMA is not there", "no account for
// its VAT".
std::optional<std::string> settle_global_margin(WriteTransaction& transaction, std::uint64_t period);

}  // namespace tarnivel
