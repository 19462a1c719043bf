/*
 * Works out the VAT on the margin of second-hand goods, line by line or over a whole period, and
 * books what follows from it. A line per article gets its VAT at once, a line under the global
 * method gets none; margin_periods gathers the posted lines of both kinds into figures per period,
 * and settle_global_margin books the part of the global figures not booked yet. The stock moves
 * stand beside this and read their state from the ledger. Both kinds of entry carry the purchase
 * or the period as their source, by which later calls find them again.
 */
#include "logic/documents/secondhand_margin.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "types/decimal.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {

// Takes the VAT out of a margin that includes it: at 21% a margin of 121 holds 21. No margin or a
// loss gives 0, while an empty result stands for one out of range.
std::optional<i128> margin_vat_amount(i128 margin, i128 percentage) {
  const std::optional<i128> divisor = checked_add(percentage, kOnePercentage);
  if (margin <= 0 || divisor == 0) return 0;
  if (!divisor) return std::nullopt;
  return checked_mul_div(margin, percentage, *divisor);
}

bool uses_global_margin_method(const Table& settings, const Row& row) {
  return is_choice(settings, row.values, "secondhand_margin_method", "global");
}

// The purchase behind a line, if it falls under the margin scheme. Only a `margin_scheme` that is
// exactly true counts; an empty one gives nothing, just as a line without an article does.
std::optional<Row> find_secondhand_purchase(const WriteTransaction& transaction, const Table& lines,
                                            const std::vector<Value>& line) {
  auto purchases = transaction.table_by_name("secondhand_purchase");
  if (!purchases || !has_column(lines, "secondhand")) return std::nullopt;
  std::optional<std::uint64_t> id = reference_id(cell(lines, line, "secondhand"));
  if (!id) return std::nullopt;
  std::optional<Row> purchase = transaction.get_row(purchases->number, *id);
  if (!purchase || cell(purchases->table, *purchase, "margin_scheme") != Value(Value::Boolean{true}))
    return std::nullopt;
  return purchase;
}

// What the article stands sold for before this line. Only a negative line on an article in state
// "sold" starts from its sale price; others start from 0.
i128 sale_credited(const Table& purchases, const Row& purchase, i128 amount) {
  if (amount >= 0 || !is_choice(purchases, purchase.values, "state", "sold")) return 0;
  return cell_decimal(cell(purchases, purchase, "sale_price"));
}

// Both margins are floored at 0, so a loss counts as no margin. Bought for 100, a sale of 150 goes
// from max(-100, 0) to max(50, 0) and gives 50; crediting all 150 gives -50; a sale of 80 gives 0.
std::optional<i128> margin_change(i128 sold_for, i128 amount, i128 price) {
  const std::optional<i128> before = checked_sub(sold_for, price);
  const std::optional<i128> after = before ? checked_add(*before, amount) : std::nullopt;
  if (!after) return std::nullopt;
  return checked_sub(std::max<i128>(*after, 0), std::max<i128>(*before, 0));
}

// Follows the line's document to the one in its `origin` and finds there the sale of the same
// article, a line whose amount with VAT is above 0. An origin without an entry gives nothing.
std::optional<Row> credited_margin_line(const RowSource& source, const Table& lines, const std::vector<Value>& line) {
  if (!has_column(lines, "secondhand")) return std::nullopt;
  auto documents = source.table_by_name("sales_document");
  auto line_table = source.table_by_name("sales_line");
  const Value& article = cell(lines, line, "secondhand");
  auto document_id = reference_id(cell(lines, line, "document"));
  if (!documents || !line_table || article.is_null() || !document_id) return std::nullopt;
  std::optional<Row> document = source.get_row(documents->number, *document_id);
  auto origin = document ? reference_id(cell(documents->table, *document, "origin")) : std::nullopt;
  std::optional<Row> credited = origin ? source.get_row(documents->number, *origin) : std::nullopt;
  if (!credited || cell(documents->table, *credited, "entry").is_null()) return std::nullopt;
  const std::array<Value, 1> key{Value::Reference{*origin}};
  std::vector<std::uint64_t> ids = ids_by_index(source, *line_table, "document", key);
  // Sorted so that the lowest id wins when the origin has more than one positive line for the
  // article, whatever order the index gives.
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t id : ids) {
    std::optional<Row> candidate = source.get_row(line_table->number, id);
    if (!candidate || !are_values_equal(cell(line_table->table, *candidate, "secondhand"), article)) continue;
    const std::optional<i128> amount = checked_add(cell_decimal(cell(line_table->table, *candidate, "net")),
                                                   cell_decimal(cell(line_table->table, *candidate, "vat")));
    if (amount && *amount > 0) return candidate;
  }
  return std::nullopt;
}

namespace {

// Whether a posted line was settled by the global method: its `margin_method`, else (a
// line posted before lines kept it) the settings' method.
bool line_is_global(const RowSource& source, const Table& lines, const Row& line) {
  if (std::optional<std::string_view> method = enum_choice_of(lines, line.values, "margin_method"))
    return *method == "global";
  std::optional<SettingsRow> settings = settings_row_of(source);
  return settings && uses_global_margin_method(settings->table.table, settings->row);
}

}  // namespace

// Splits a line's amount including VAT into base, VAT and margin. Empty means no purchase under
// the scheme or, per article, no VAT code or no percentage on the date. With a price of 100 and
// 21%, a sale of 221 moves the margin from -100 to 121, so the VAT is 21, the base 200 and the
// margin 121.
std::expected<std::optional<MarginVat>, std::string> compute_margin_vat(const WriteTransaction& transaction,
                                                                        const Table& lines,
                                                                        const std::vector<Value>& line, i128 amount,
                                                                        std::int32_t date) {
  std::optional<Row> purchase = find_secondhand_purchase(transaction, lines, line);
  if (!purchase) return std::nullopt;
  // A credit follows the line it credits: its method, the percentage of its date, and no
  // more VAT back than it carried.
  std::optional<Row> credited = amount < 0 ? credited_margin_line(transaction, lines, line) : std::nullopt;
  std::optional<i128> carried;
  bool global = false;
  if (credited) {
    // Both tables can be read without a test: credited_margin_line returns a row only after
    // finding them.
    auto line_table = transaction.table_by_name("sales_line");
    auto documents = transaction.table_by_name("sales_document");
    carried = cell_decimal(cell(line_table->table, *credited, "vat"));
    global = line_is_global(transaction, line_table->table, *credited);
    if (auto document = reference_id(cell(line_table->table, *credited, "document")))
      if (std::optional<Row> row = transaction.get_row(documents->number, *document))
        if (const auto* dated = cell(documents->table, *row, "date").get_if<Value::Date>()) date = dated->day;
  } else if (std::optional<SettingsRow> settings = settings_row_of(transaction)) {
    global = uses_global_margin_method(settings->table.table, settings->row);
  }
  // The line itself carries no VAT under the global method: its amount is both base and margin,
  // and the VAT is settled per period. Returning here means such a line needs no VAT code.
  if (global) return MarginVat{amount, 0, amount, true};
  std::optional<std::uint64_t> code = reference_id(cell(lines, line, "vat_code"));
  if (!code) return std::nullopt;
  std::optional<i128> percentage = vat_percentage_on(transaction, *code, date);
  if (!percentage) return std::nullopt;
  auto purchases = transaction.table_by_name("secondhand_purchase");
  const i128 price = cell_decimal(cell(purchases->table, *purchase, "price"));
  // The VAT of the article's margin after the line less that of its margin before: a
  // sale starts from nothing sold, a credit from the sale it lowers or undoes.
  const i128 sold_for = sale_credited(purchases->table, *purchase, amount);
  // Neither margin is floored here, since margin_vat_amount gives 0 for a loss. Crediting 121 of a
  // sale of 221, bought for 100, takes the margin from 121 to 0 and, at 21%, the VAT from 21 to 0.
  const std::optional<i128> before = checked_sub(sold_for, price);
  const std::optional<i128> after = before ? checked_add(*before, amount) : std::nullopt;
  const std::optional<i128> vat_before = before ? margin_vat_amount(*before, *percentage) : std::nullopt;
  const std::optional<i128> vat_after = after ? margin_vat_amount(*after, *percentage) : std::nullopt;
  const std::optional<i128> change = vat_before && vat_after ? checked_sub(*vat_after, *vat_before) : std::nullopt;
  if (!change) return std::unexpected("too large");
  // A change of -21 against a credited line that carried 15 becomes -15. The inner min keeps the
  // limit at 0 or below, so a credited line with negative VAT cannot turn the credit's VAT
  // positive.
  const i128 vat = carried ? std::max(*change, std::min<i128>(-*carried, 0)) : *change;
  const std::optional<i128> base = checked_sub(amount, vat);
  const std::optional<i128> margin = margin_change(sold_for, amount, price);
  if (!base || !margin) return std::unexpected("too large");
  return MarginVat{*base, vat, *margin, false};
}

namespace {

// What the entries sourced at the purchase booked on the margin stock account, in sum:
// below zero while the article is out of the stock. Reversals keep their entry's source,
// so a reversed booking counts as undone.
i128 booked_on_stock(WriteTransaction& transaction, const FoundTable& entries, const Value& source,
                     std::uint64_t stock) {
  std::optional<FoundTable> ledger_lines = transaction.table_by_name("ledger_line");
  if (!ledger_lines) return 0;
  const std::array<Value, 1> key{source};
  i128 sum = 0;
  for (std::uint64_t entry : ids_by_index(transaction, entries, "source", key)) {
    const std::array<Value, 1> lines_key{Value::Reference{entry}};
    for (std::uint64_t id : ids_by_index(transaction, *ledger_lines, "entry", lines_key)) {
      std::optional<Row> line = transaction.get_row(ledger_lines->number, id);
      if (!line || reference_id(cell(ledger_lines->table, *line, "account")) != stock) continue;
      sum = checked_add(sum, cell_decimal(cell(ledger_lines->table, *line, "amount"))).value_or(sum);
    }
  }
  return sum;
}

// Moves the purchase value between the margin stock and the margin purchases: out of
// the stock when `out` (purchases + price, stock - price), back into it otherwise.
std::optional<std::string> book_margin_stock_move(WriteTransaction& transaction, const FoundTable& purchases,
                                                  std::uint64_t purchase_id, std::int32_t date, bool out) {
  // An empty result means booked or nothing to book; a text is the reason for a refusal. The
  // reasons are all tested before book_entry, so a refusal leaves nothing booked.
  std::optional<Row> purchase = transaction.get_row(purchases.number, purchase_id);
  if (!purchase) return std::nullopt;
  const i128 price = cell_decimal(cell(purchases.table, *purchase, "price"));
  auto entries = transaction.table_by_name("entry");
  if (!entries) return "no entries";
  if (out && price == 0) return std::nullopt;
  std::optional<std::uint64_t> stock = shipped_row_id(transaction, "ledger_account", "secondhand.stock");
  const Value source = Value::AnyReference{purchases.number, purchase_id};
  // Whether the article is out is read from the ledger, not from its state. Without the account
  // the sum is 0, so a return ends quietly at the next test while a move out goes on to be
  // refused.
  const i128 on_stock = stock ? booked_on_stock(transaction, *entries, source, *stock) : 0;
  // Out once while it is out; back only what its sale took out (on_stock is below zero).
  if (out ? on_stock < 0 : on_stock >= 0) return std::nullopt;
  // Going back takes the booked sum, not the present price: if 100 went out and the price now
  // reads 120, the purchases get -100 and the stock 100, which brings the stock sum to 0.
  const i128 to_purchases = out ? price : on_stock;
  if (!stock) return "the margin stock account is not there";
  std::optional<std::uint64_t> bought = shipped_row_id(transaction, "ledger_account", "secondhand.purchases");
  if (!bought) return "the margin purchases account is not there";
  std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
  if (!journal) return "no general journal";
  std::optional<std::string> number = serial_number_text(cell(purchases.table, *purchase, "number"));
  std::vector<EntryLine> lines(2);
  lines[0].account = *bought;
  lines[0].amount = to_purchases;
  lines[1].account = *stock;
  lines[1].amount = -to_purchases;
  book_entry(transaction, *journal, date, cell(purchases.table, *purchase, "description"), source, Value(),
             number ? Value(Value::Text{*number}) : Value(), std::move(lines));
  return std::nullopt;
}

}  // namespace

// A repeated call books nothing while the article is out, and an article with a price of 0 has
// nothing to move.
std::optional<std::string> post_margin_stock_entry(WriteTransaction& transaction, const FoundTable& purchases,
                                                   std::uint64_t purchase_id, std::int32_t date) {
  return book_margin_stock_move(transaction, purchases, purchase_id, date, true);
}

std::optional<std::string> return_to_margin_stock(WriteTransaction& transaction, const FoundTable& purchases,
                                                  std::uint64_t purchase_id, std::int32_t date) {
  return book_margin_stock_move(transaction, purchases, purchase_id, date, false);
}

namespace {

// The percentage of the code valid on the day; 0 without one.
i128 percentage_on(const RowSource& source, std::optional<std::uint64_t> code, std::int32_t day) {
  if (!code) return 0;
  return vat_percentage_on(source, *code, day).value_or(0);
}

bool dated_within(const Value& value, std::int32_t start, std::int32_t end) {
  const auto* date = value.get_if<Value::Date>();
  return date != nullptr && start <= date->day && date->day <= end;
}

// Adds to a figure, or keeps the column of the first that leaves the range.
struct Figures {
  std::optional<std::string_view> too_large;
  // An empty value is itself taken as out of range, so callers can pass the result of a checked
  // step straight in. The total then keeps its last value and the work goes on; margin_periods
  // refuses at its end.
  void add(i128& total, std::optional<i128> value, std::string_view column) {
    const std::optional<i128> sum = value ? checked_add(total, *value) : std::nullopt;
    if (sum)
      total = *sum;
    else if (!too_large)
      too_large = column;
  }
};

}  // namespace

std::optional<std::uint64_t> margin_vat_code(const RowSource& source) {
  auto codes = source.table_by_name("vat_code");
  if (!codes) return std::nullopt;
  for (const Row& row : source.rows_of_table(codes->number))
    if (cell_text(cell(codes->table, row, "code")) == "VMA") return row.id;
  return std::nullopt;
}

// Builds the figures in passes over one list: the periods, the posted lines of each margin good,
// the global method per period, then what settlements booked. The global pass needs the sales and
// the set-off prices from the line pass. Without the period or purchase table the list is empty; a
// figure out of range refuses the whole result, naming the first column.
std::expected<std::vector<MarginPeriod>, ApiError> margin_periods(const RowSource& source) {
  std::vector<MarginPeriod> out;
  auto periods = source.table_by_name("period");
  auto purchases = source.table_by_name("secondhand_purchase");
  auto documents = source.table_by_name("sales_document");
  auto lines = source.table_by_name("sales_line");
  auto entries = source.table_by_name("entry");
  if (!periods || !purchases) return out;
  for (const Row& row : source.rows_of_table(periods->number)) {
    const auto* period = cell(periods->table, row, "period").get_if<Value::Period>();
    const auto* start = cell(periods->table, row, "start").get_if<Value::Date>();
    const auto* end = cell(periods->table, row, "end").get_if<Value::Date>();
    if (period && start && end) {
      MarginPeriod added;
      added.period = *period;
      added.id = row.id;
      added.start = start->day;
      added.end = end->day;
      out.push_back(added);
    }
  }
  // The carry below depends on this order: a negative balance passes to later periods of its year,
  // so these must be visited after it.
  std::stable_sort(out.begin(), out.end(), [](const MarginPeriod& a, const MarginPeriod& b) {
    return std::tuple(a.period.year, a.period.number, a.start, a.end) <
           std::tuple(b.period.year, b.period.number, b.start, b.end);
  });
  // First and last day both belong to the period, and one numbered above 12 receives no line. The
  // pointer returned stays valid because the list no longer grows.
  auto period_of = [&out](std::int32_t day) -> MarginPeriod* {
    for (MarginPeriod& period : out)
      if (period.start <= day && day <= period.end && period.period.number <= 12) return &period;
    return nullptr;
  };
  bool settings_global = false;
  if (std::optional<SettingsRow> settings = settings_row_of(source))
    settings_global = uses_global_margin_method(settings->table.table, settings->row);
  const std::optional<std::uint64_t> margin_code = margin_vat_code(source);

  Figures figures;
  std::map<std::uint64_t, bool> has_article;  // period row -> a line per article in it
  std::map<std::uint64_t, i128> global_sales;
  const Table& goods = purchases->table;
  const bool lines_there = documents && lines && entries && has_column(lines->table, "secondhand");
  std::vector<std::tuple<std::uint64_t, const Value*, i128>> bought_on;  // each margin good's id, date and price
  // (period row, article) -> the purchase price that the period's lines per article set
  // against their sales: an article whose price is counted so is no purchase of the
  // period's global count, or its price would be deducted twice.
  std::map<std::pair<std::uint64_t, std::uint64_t>, i128> set_against;
  // Held in a variable because bought_on keeps pointers to the date cells of these rows until the
  // global pass.
  const std::vector<Row> rows = source.rows_of_table(purchases->number);
  for (const Row& good : rows) {
    if (cell(goods, good, "margin_scheme") != Value(Value::Boolean{true})) continue;
    const i128 price = cell_decimal(cell(goods, good, "price"));
    bought_on.emplace_back(good.id, &cell(goods, good, "date"), price);
    if (!lines_there) continue;
    const std::array<Value, 1> key{Value::Reference{good.id}};
    for (std::uint64_t line_id : ids_by_index(source, *lines, "secondhand", key)) {
      std::optional<Row> line = source.get_row(lines->number, line_id);
      if (!line) continue;
      auto document_id = reference_id(cell(lines->table, *line, "document"));
      std::optional<Row> document = document_id ? source.get_row(documents->number, *document_id) : std::nullopt;
      auto entry_id = document ? reference_id(cell(documents->table, *document, "entry")) : std::nullopt;
      std::optional<Row> entry = entry_id ? source.get_row(entries->number, *entry_id) : std::nullopt;
      // Posted and standing: a voided document's entry is reversed.
      if (!entry || is_choice(entries->table, entry->values, "state", "reversed")) continue;
      // The period follows from the date of the entry, not that of the document; a line whose
      // entry falls in no period is left out.
      const auto* dated = cell(entries->table, *entry, "date").get_if<Value::Date>();
      MarginPeriod* period = dated ? period_of(dated->day) : nullptr;
      if (period == nullptr) continue;
      const i128 vat = cell_decimal(cell(lines->table, *line, "vat"));
      const std::optional<i128> gross = checked_add(cell_decimal(cell(lines->table, *line, "net")), vat);
      figures.add(period->sales, gross, "sales");
      if (!gross) continue;
      if (line_is_global(source, lines->table, *line)) {
        period->global = true;
        figures.add(global_sales[period->id], *gross, "sales");
        continue;
      }
      has_article[period->id] = true;
      // The margin as posted; a line posted before lines kept it: that of a sale of the
      // amount, or of its opposite for a credit.
      std::optional<i128> margin;
      if (const auto* kept = cell(lines->table, *line, "margin").get_if<Value::Amount>())
        margin = kept->units;
      else if (*gross >= 0)
        margin = std::max<i128>(*gross - price, 0);
      else
        margin = -std::max<i128>(-*gross - price, 0);
      // A sale sets the whole price against itself, a credit takes back its share: at a price of
      // 100, crediting 75 of a sale of 150 gives -50. Crediting all of it, or a credit whose sale
      // is not found, gives -100.
      std::optional<i128> bought = price;
      if (*gross < 0) {
        bought = -price;
        if (std::optional<Row> credited = credited_margin_line(source, lines->table, line->values)) {
          const i128 sold = cell_decimal(cell(lines->table, *credited, "net")) +
                            cell_decimal(cell(lines->table, *credited, "vat"));
          if (sold > 0 && -*gross < sold) bought = checked_mul_div(-price, -*gross, sold);
        }
      }
      figures.add(period->purchases, bought, "purchases");
      // A sale and its full credit in one period add up to 0 here, which puts the article back
      // among the purchases of the global count if it was bought in that period.
      figures.add(set_against[{period->id, good.id}], bought, "purchases");
      figures.add(period->margin, margin, "margin");
      figures.add(period->vat, vat, "vat");
      figures.add(period->turnover, margin ? checked_sub(*margin, vat) : std::nullopt, "turnover");
    }
  }
  // The global method per period, with the carry of a negative margin per calendar year.
  std::map<std::int32_t, i128> carry;
  for (MarginPeriod& period : out) {
    // A period without posted margin lines follows the settings. One with only lines per article
    // stays out of the global count, even when the settings say global.
    if (!period.global && !has_article.contains(period.id) && settings_global) period.global = true;
    if (!period.global) continue;
    i128 bought = 0;
    for (const auto& [good, date, price] : bought_on) {
      // Sold per article in the period and not credited back in it: counted against its sale.
      if (auto counted = set_against.find({period.id, good}); counted != set_against.end() && counted->second != 0)
        continue;
      if (dated_within(*date, period.start, period.end)) figures.add(bought, price, "purchases");
    }
    figures.add(period.purchases, bought, "purchases");
    // A reference, so writing it passes the balance on to the next global period of the same year;
    // another year starts at 0.
    i128& carried = carry[civil_from_day(period.start).year];
    // Sales of 100 and purchases of 200 give -100: no margin now, -100 carried. Sales of 342
    // without purchases in the next period then give 242, and the carry returns to 0; at 21% that
    // is VAT 42 and turnover 200.
    const std::optional<i128> net = checked_sub(global_sales[period.id], bought);
    const std::optional<i128> balance = net ? checked_add(*net, carried) : std::nullopt;
    if (!balance) {
      figures.add(period.margin, std::nullopt, "margin");
      continue;
    }
    carried = *balance < 0 ? *balance : 0;
    const i128 margin = std::max<i128>(*balance, 0);
    const std::optional<i128> vat = margin_vat_amount(margin, percentage_on(source, margin_code, period.end));
    if (!vat) {
      figures.add(period.vat, std::nullopt, "vat");
      continue;
    }
    // Kept apart from the period's total VAT and turnover, which also hold the lines per article:
    // settle_global_margin books only the global part.
    period.global_vat = *vat;
    period.global_turnover = margin - *vat;
    figures.add(period.margin, margin, "margin");
    figures.add(period.vat, *vat, "vat");
    figures.add(period.turnover, period.global_turnover, "turnover");
  }
  // What the settlements booked per period.
  if (entries && has_column(entries->table, "source"))
    if (auto ledger_lines = source.table_by_name("ledger_line"))
      for (MarginPeriod& period : out) {
        const std::array<Value, 1> key{Value::AnyReference{periods->number, period.id}};
        for (std::uint64_t entry_id : ids_by_index(source, *entries, "source", key)) {
          // Both halves of a reversal are passed over, the reversed entry and the one pointing
          // back to it, so neither counts as booked.
          std::optional<Row> entry = source.get_row(entries->number, entry_id);
          if (!entry || is_choice(entries->table, entry->values, "state", "reversed") ||
              !cell(entries->table, *entry, "reversal_of").is_null())
            continue;
          const std::array<Value, 1> lines_key{Value::Reference{entry_id}};
          for (std::uint64_t id : ids_by_index(source, *ledger_lines, "entry", lines_key)) {
            std::optional<Row> line = source.get_row(ledger_lines->number, id);
            // Of the three lines settle_global_margin writes, only the turnover line has a VAT
            // code. It holds both figures with their signs turned, so -200 and -42 are read back
            // as 200 and 42.
            if (!line || cell(ledger_lines->table, *line, "vat_code").is_null()) continue;
            figures.add(period.booked_turnover, -cell_decimal(cell(ledger_lines->table, *line, "amount")), "turnover");
            figures.add(period.booked_vat, -cell_decimal(cell(ledger_lines->table, *line, "vat_amount")), "vat");
          }
        }
      }
  if (figures.too_large) return std::unexpected(set_error_column(make_invalid_error("too large"), *figures.too_large));
  return out;
}

// Books the difference between the period's global figures and what was booked for it before, so a
// repeated call on unchanged figures adds nothing. An empty result means booked, nothing to book
// or no such period; a text is the reason for a refusal, found before anything is written.
std::optional<std::string> settle_global_margin(WriteTransaction& transaction, std::uint64_t period_id) {
  auto computed = margin_periods(transaction);
  if (!computed) return "too large";
  auto period = std::find_if(computed->begin(), computed->end(),
                             [period_id](const MarginPeriod& p) { return p.id == period_id; });
  if (period == computed->end()) return std::nullopt;
  const std::optional<i128> turnover = checked_sub(period->global_turnover, period->booked_turnover);
  const std::optional<i128> vat = checked_sub(period->global_vat, period->booked_vat);
  const std::optional<i128> margin = turnover && vat ? checked_add(*turnover, *vat) : std::nullopt;
  if (!margin) return "too large";
  // Figures of 300 and 63 after a booking of 200 and 42 leave 100 and 21 to book. Figures that
  // dropped leave negative amounts, which are booked in the same way.
  if (*turnover == 0 && *vat == 0) return std::nullopt;
  std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
  if (!journal) return "no general journal";
  std::optional<std::uint64_t> sales = shipped_row_id(transaction, "ledger_account", "secondhand.sales");
  if (!sales) return "the margin sales account is not there";
  std::optional<std::uint64_t> code = margin_vat_code(transaction);
  if (!code) return "the VAT code VMA is not there";
  std::optional<std::uint64_t> payable;
  // The code's own payable account comes first; that of the settings serves when it has none.
  if (auto codes = transaction.table_by_name("vat_code"))
    if (std::optional<Row> row = transaction.get_row(codes->number, *code))
      payable = reference_id(cell(codes->table, *row, "payable_account"));
  if (!payable) payable = settings_reference(transaction, "vat_payable_account");
  if (!payable) return "no account for its VAT";
  auto periods = transaction.table_by_name("period");
  // For turnover 200 and VAT 42 the sales account gets 242 and -200 and the payable account -42,
  // together 0. What moves on balance is the VAT, from sales to payable.
  std::vector<EntryLine> lines(3);
  lines[0].account = *sales;
  lines[0].amount = *margin;
  lines[1].account = *sales;
  lines[1].amount = -*turnover;
  lines[1].vat_code = *code;
  lines[1].vat_amount = -*vat;
  lines[2].account = *payable;
  lines[2].amount = -*vat;
  // With the period row as its source the entry is found by the next margin_periods, which counts
  // it as booked. The period table is there, since a period was found.
  book_entry(transaction, *journal, period->end, Value(), Value::AnyReference{periods->number, period_id}, Value(),
             Value(), std::move(lines));
  return std::nullopt;
}

}  // namespace tarnivel
