/*
 * Renders a till order as a list of fixed-width text lines, turns the list into a PDF and stores
 * it as an attachment. `print_receipt` builds the list from top to bottom; its loop over the order
 * lines prints them and at the same time gathers the net and VAT sums that are printed further
 * down. The helpers measure text in characters and not in bytes, so that accented names and the
 * euro sign do not shift the right-hand column. The attachment row is added last, once the stored
 * PDF has given its digest.
 */
#include "logic/pos/till_receipts.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/attachments.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/module.h"
#include "logic/common/numbering.h"
#include "types/checked_decimal.h"
#include "logic/common/rounding.h"
#include "logic/core/row_orderings.h"
#include "logic/documents/text_pdf.h"
#include "logic/pos/till_orders.h"
#include "types/decimal.h"
#include "types/hex.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Shared by the text lines, the rules and the PDF writer, which must agree for the right-hand
// column to line up.
constexpr std::size_t kWidth = 42;
constexpr std::uint32_t kFontSize = 8;
constexpr std::string_view kEuro = "\xE2\x82\xAC ";  // the euro sign and a space

// In UTF-8 each byte after the first of a multi-byte character has 10 as its top two bits.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Counts the bytes that begin a character, so the three bytes of the euro sign count as one.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char byte : text) count += is_continuation(byte) ? 0 : 1;
  return count;
}

// The first `count` characters of the text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // Cuts only where a new character begins, so none is split: one character of "€ 5" is its
    // first three bytes.
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string comma_for_point(std::string text) {
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

// Text already as wide as `width` or wider comes back uncut; "12,50" at width 10 gets five spaces
// in front.
std::string padded_left(std::string text, std::size_t width) {
  const std::size_t count = character_count(text);
  if (count < width) text.insert(0, width - count, ' ');
  return text;
}

// Appends the text's lines: cut at line feeds, a carriage return before one dropped,
// no line after a final line feed, none for the empty text.
void append_split(std::vector<std::string>& lines, std::string_view text) {
  // "a\r\nb\n" gives "a" and "b": after the last feed nothing is left and the loop ends. Two feeds
  // in a row give an empty line, and a carriage return at the very end, without a feed, is kept.
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
}

std::string two_digits(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02u", value);
  return buffer;
}

std::string local_time_text(const Value& time, const Zone& zone) {
  const auto* stamp = time.get_if<Value::Timestamp>();
  // Without a timestamp the text is empty, and the receipt shows the number alone on that line.
  if (stamp == nullptr) return {};
  const LocalParts parts = local_parts_of(stamp->micros, zone);
  return two_digits(parts.day) + "-" + two_digits(parts.month) + "-" + std::to_string(parts.year) + " " +
         two_digits(parts.hour) + ":" + two_digits(parts.minute);
}

std::string rule() { return std::string(kWidth, '-'); }

struct VatSums {
  i128 net = 0;
  i128 vat = 0;
};

}  // namespace

// At width 10, "abcdefgh" and "12,50" do not fit with a space between them, so the left text keeps
// 10 - 5 - 1 = 4 characters: "abcd 12,50".
std::string receipt_line(std::string_view left, std::string_view right, std::size_t width) {
  const std::size_t l = character_count(left);
  const std::size_t r = character_count(right);
  if (l + r + 1 <= width) return std::string(left) + std::string(width - l - r, ' ') + std::string(right);
  // The comparison keeps the unsigned subtraction from wrapping. When the right text alone fills
  // the width, nothing of the left is kept and the line comes out longer than `width`.
  const std::size_t keep = width > r + 1 ? width - r - 1 : 0;
  return std::string(first_characters(left, keep)) + " " + std::string(right);
}

std::string format_amount_comma(i128 amount) { return comma_for_point(format_decimal(amount, 2, 2)); }

std::expected<void, ApiError> print_receipt(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto orders = transaction.table_by_name("till_order");
  auto lines = transaction.table_by_name("till_line");
  auto payments = transaction.table_by_name("till_payment");
  auto sessions = transaction.table_by_name("till_session");
  auto tills = transaction.table_by_name("till");
  auto methods = transaction.table_by_name("pos_payment_method");
  auto attachments = transaction.table_by_name("attachment");
  if (!orders || !lines || !payments || !sessions || !tills || !methods || !attachments) {
    return std::unexpected(missing());
  }
  auto order = transaction.get_row(orders->number, *call.row);
  if (!order) return std::unexpected(missing());
  const Table& order_table = orders->table;
  // May be empty: the receipt is then printed with the settings' name on top and without a footer.
  const std::optional<Row> till = till_of_session(transaction, cell(order_table, *order, "session"));
  auto settings = settings_row_of(transaction);
  if (!settings) return std::unexpected(missing());
  const Table& settings_table = settings->table.table;
  const Zone zone = settings_time_zone(&settings_table, &settings->row.values).zone;
  // VAT percentages are looked up for the order's own local day, so a receipt printed later shows
  // the rates of the sale; today stands in when the order's time gives no day.
  const std::int32_t day = local_date_of_timestamp(transaction, cell(order_table, *order, "time")).value_or(call.today);

  std::vector<std::string> text;
  std::string_view header = till ? cell_text(cell(tills->table, *till, "receipt_header")) : std::string_view();
  if (header.empty()) header = cell_text(cell(settings_table, settings->row, "name"));
  append_split(text, header);
  if (std::string_view vat_number = cell_text(cell(settings_table, settings->row, "vat_number")); !vat_number.empty()) {
    text.emplace_back(vat_number);
  }
  text.emplace_back();
  // Also goes into the attachment's name; without a number it is empty in both places.
  const std::string number = serial_number_text(cell(order_table, *order, "number")).value_or("");
  text.push_back(receipt_line(number, local_time_text(cell(order_table, *order, "time"), zone), kWidth));
  text.push_back(rule());

  const Table& line_table = lines->table;
  std::vector<Row> order_lines = order_rows(transaction, *lines, order->id);
  sort_rows_by_position(order_lines, line_table);
  // Keyed by percentage and not by VAT code, so codes with the same percentage share one summary
  // line; the map's key order gives the ascending print order.
  std::map<i128, VatSums> vat_summary;
  constexpr i128 kOne = 10'000'000'000;  // quantity 1 at scale 10
  // Every sum is checked: 400 "invalid" "too large" on the order's column it stands for.
  for (const Row& line : order_lines) {
    const i128 net = cell_decimal(cell(line_table, line, "net"));
    const i128 vat = cell_decimal(cell(line_table, line, "vat"));
    auto line_gross = or_too_large(checked_add(net, vat), "gross");
    if (!line_gross) return std::unexpected(std::move(line_gross.error()));
    text.push_back(
        receipt_line(cell_text(cell(line_table, line, "description")), format_amount_comma(*line_gross), kWidth));
    const i128 quantity = cell_decimal(cell(line_table, line, "quantity"));
    if (quantity != kOne) {
      // Brings the price from scale 10 to the two decimals of an amount: 12'500'000'000 becomes
      // 125, printed as "1,25".
      const i128 unit_price = divide_decimal(cell_decimal(cell(line_table, line, "price")), 100'000'000);
      text.push_back("  " + comma_for_point(format_decimal(quantity, 10, 0)) + " x " + format_amount_comma(unit_price));
    }
    // A line without a VAT code, or whose code has no percentage on that day, is counted under 0%.
    i128 key = 0;
    if (auto vat_code = referenced_row(cell(line_table, line, "vat_code"))) {
      key = vat_percentage_on(transaction, *vat_code, day).value_or(0);
    }
    // The first line of a percentage creates its entry with both sums at 0.
    VatSums& sums = vat_summary[key];
    if (auto added = add_or_too_large(sums.net, net, "net"); !added) return added;
    if (auto added = add_or_too_large(sums.vat, vat, "vat"); !added) return added;
  }
  text.push_back(rule());

  const i128 gross = cell_decimal(cell(order_table, *order, "gross"));
  const i128 rounding = cell_decimal(cell(order_table, *order, "rounding"));
  const i128 tip = cell_decimal(cell(order_table, *order, "tip"));
  text.push_back(receipt_line("Totaal", std::string(kEuro) + format_amount_comma(gross), kWidth));
  // The payable figure is gross plus rounding, such as 1002 - 2 = 1000; the tip follows on a line
  // of its own and is not part of it.
  if (rounding != 0) {
    auto due = or_too_large(checked_add(gross, rounding), "gross");
    if (!due) return std::unexpected(std::move(due.error()));
    text.push_back(receipt_line("Afronding", format_amount_comma(rounding), kWidth));
    text.push_back(receipt_line("Te betalen", std::string(kEuro) + format_amount_comma(*due), kWidth));
  }
  if (tip != 0) text.push_back(receipt_line("Fooi", format_amount_comma(tip), kWidth));
  text.emplace_back();
  // The heading is spaced to match the figures below it: net is padded to 10 characters and VAT to
  // 8 with a space between, so "Netto" and "Btw" each end where their column ends.
  text.push_back(receipt_line("Btw", "Netto      Btw", kWidth));
  for (const auto& [percentage, sums] : vat_summary) {
    // A Percentage payload read at four decimals is a number of percent.
    const std::string left = comma_for_point(format_decimal(percentage, 4, 0)) + "%";
    const std::string right =
        padded_left(format_amount_comma(sums.net), 10) + " " + padded_left(format_amount_comma(sums.vat), 8);
    text.push_back(receipt_line(left, right, kWidth));
  }
  text.emplace_back();

  const Table& payment_table = payments->table;
  for (const Row& payment : order_rows(transaction, *payments, order->id)) {
    std::string label = "Wisselgeld";
    // Only a `change` cell that is true keeps the change label; false and Null both count as an
    // ordinary payment. If the method cannot be found the label stays empty, but the amount is
    // still printed.
    if (cell(payment_table, payment, "change") != Value(Value::Boolean{true})) {
      label.clear();
      if (auto method_id = referenced_row(cell(payment_table, payment, "method"))) {
        if (auto method = transaction.get_row(methods->number, *method_id)) {
          label = cell_text(cell(methods->table, *method, "name"));
        }
      }
    }
    text.push_back(
        receipt_line(label, format_amount_comma(cell_decimal(cell(payment_table, payment, "amount"))), kWidth));
  }
  if (till) {
    // The blank line belongs to the footer and is left out along with it.
    if (std::string_view footer = cell_text(cell(tills->table, *till, "receipt_footer")); !footer.empty()) {
      text.emplace_back();
      append_split(text, footer);
    }
  }

  const std::string pdf = write_text_pdf(text, kWidth, kFontSize);
  // Comes before the row because the row's `hash` is the digest returned here; a failed store
  // returns before any attachment row is added.
  auto digest = store_attachment(transaction, pdf);
  if (!digest) return std::unexpected(make_invalid_error_from(digest.error()));
  add_row(transaction, attachments->number,
          make_row(attachments->table, {{"hash", Value::Checked{to_hex(std::span<const std::uint8_t>(*digest))}},
                                        {"name", Value::Text{"bon-" + number + ".pdf"}},
                                        {"size", Value::Integer{static_cast<std::int64_t>(pdf.size())}},
                                        {"media_type", Value::Checked{"application/pdf"}},
                                        {"attached_to", Value::AnyReference{orders->number, order->id}},
                                        {"role", enum_value(attachments->table, "role", "pdf")}}));
  return {};
}

}  // namespace tarnivel
