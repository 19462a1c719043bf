#include "logic/marketing/subscription_deferral.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

struct DeferralTables {
  FoundTable invoices, documents, lines, entries;
  std::optional<FoundTable> charges, products, groups;
  bool even = false;
  std::uint64_t deferred_account = 0;
};

std::optional<DeferralTables> deferral_tables(const WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto invoices = table_having_columns(tables, "subscription_invoice", {"subscription", "invoice", "period"});
  auto documents = table_having_columns(tables, "sales_document", {"entry", "date"});
  auto lines = transaction.table_by_name("sales_line");
  auto entries = table_having_columns(tables, "entry", {"source"});
  std::optional<SettingsRow> settings = settings_row_of(transaction);
  if (!invoices || !documents || !lines || !entries || !settings) return std::nullopt;
  const std::optional<std::string_view> spread = enum_choice_of(settings->table.table, settings->row.values, "revenue_spread");
  if (!spread || *spread == "none") return std::nullopt;
  auto deferred = reference_id(cell(settings->table.table, settings->row, "deferred_revenue_account"));
  if (!deferred) return std::nullopt;
  DeferralTables found{std::move(*invoices), std::move(*documents), std::move(*lines), std::move(*entries),
                       table_having_columns(tables, "subscription_charge", {"invoice_line"}),
                       transaction.table_by_name("product"), transaction.table_by_name("product_group"),
                       *spread == "even", *deferred};
  return found;
}

// The revenue account of a document line: its own, else its product's group's, else the
// settings' revenue account.
std::optional<std::uint64_t> revenue_account_of(const WriteTransaction& transaction, const DeferralTables& tables,
                                                const Row& line) {
  const Table& lines = tables.lines.table;
  if (auto account = reference_id(cell(lines, line, "account"))) return account;
  if (tables.products && tables.groups)
    if (auto product_id = reference_id(cell(lines, line, "product")))
      if (std::optional<Row> product = transaction.get_row(tables.products->number, *product_id))
        if (auto group_id = reference_id(cell(tables.products->table, *product, "group")))
          if (std::optional<Row> group = transaction.get_row(tables.groups->number, *group_id))
            if (auto account = reference_id(cell(tables.groups->table, *group, "revenue_account"))) return account;
  return settings_reference(transaction, "revenue_account");
}

struct Month {
  std::int32_t first = 0;  // its first day
  i128 weight = 0;         // days of the period in it
};

std::vector<Month> months_of(std::int32_t from, std::int32_t to) {
  std::vector<Month> months;
  const CivilDate start = civil_from_day(from);
  for (std::int32_t first = day_from_civil(start.year, start.month, 1); first <= to;
       first = add_to_date(first, 1, TimeUnit::Month)) {
    const std::int32_t last = add_to_date(first, 1, TimeUnit::Month) - 1;
    months.push_back(Month{first, static_cast<i128>(std::min(last, to)) - std::max(first, from) + 1});
  }
  return months;
}

// Spreads one invoice; the refusal when an amount on the way leaves the range.
std::optional<EngineError> spread_invoice(WriteTransaction& transaction, const DeferralTables& tables, std::uint64_t id,
                                          const std::set<std::uint64_t>& charge_lines) {
  std::optional<Row> invoice = transaction.get_row(tables.invoices.number, id);
  if (!invoice) return std::nullopt;
  const Table& invoice_table = tables.invoices.table;
  auto document_id = reference_id(cell(invoice_table, *invoice, "invoice"));
  std::optional<Row> document = document_id ? transaction.get_row(tables.documents.number, *document_id) : std::nullopt;
  if (!document) return std::nullopt;
  const Table& documents = tables.documents.table;
  if (cell(documents, *document, "entry").is_null()) return std::nullopt;
  const std::array<Value, 1> source{Value::AnyReference{tables.invoices.number, id}};
  if (!ids_by_index(transaction, tables.entries, "source", source).empty()) return std::nullopt;
  const auto* period = cell(invoice_table, *invoice, "period").get_if<Value::Validity>();
  if (period == nullptr || !period->to || *period->to < period->from) return std::nullopt;
  const auto* date = cell(documents, *document, "date").get_if<Value::Date>();
  if (date == nullptr) return std::nullopt;

  // Every sum and share below is checked; `fits` turns false when one leaves the range.
  bool fits = true;
  auto add = [&fits](i128& total, i128 value) {
    if (std::optional<i128> sum = checked_add(total, value))
      total = *sum;
    else
      fits = false;
  };
  auto share = [&fits](i128 amount, i128 weight, i128 whole) -> i128 {
    if (whole == 0) return 0;
    if (std::optional<i128> part = checked_mul_div(amount, weight, whole)) return *part;
    fits = false;
    return 0;
  };
  auto difference = [&fits](i128 a, i128 b) -> i128 {
    if (std::optional<i128> left = checked_sub(a, b)) return *left;
    fits = false;
    return 0;
  };
  const EngineError too_large = invalid_cell(tables.invoices, id, "amount", "too large");

  std::map<std::uint64_t, i128> by_account;
  for (std::uint64_t line_id : ids_referring_to(transaction, tables.lines, "document", document->id)) {
    if (charge_lines.contains(line_id)) continue;
    std::optional<Row> line = transaction.get_row(tables.lines.number, line_id);
    if (!line) continue;
    auto account = revenue_account_of(transaction, tables, *line);
    if (!account) continue;
    add(by_account[*account], cell_decimal(cell(tables.lines.table, *line, "net")));
  }
  if (by_account.empty()) return std::nullopt;

  const i128 invoiced = cell_decimal(cell(invoice_table, *invoice, "amount"));
  i128 total = 0;
  for (const auto& [account, amount] : by_account) add(total, amount);
  if (!fits) return too_large;
  if (total != invoiced) {
    i128 given = 0;
    for (auto it = by_account.begin(); it != by_account.end(); ++it) {
      if (std::next(it) == by_account.end()) {
        it->second = difference(invoiced, given);
      } else {
        it->second = share(invoiced, it->second, total);
        add(given, it->second);
      }
    }
    if (!fits) return too_large;
  }

  const std::vector<Month> months = months_of(period->from, *period->to);
  const CivilDate document_day = civil_from_day(date->day);
  const std::int32_t document_month = day_from_civil(document_day.year, document_day.month, 1);
  if (std::none_of(months.begin(), months.end(), [&](const Month& m) { return m.first > document_month; }))
    return std::nullopt;
  i128 weights = 0;
  for (const Month& month : months) weights += tables.even ? 1 : month.weight;

  std::map<std::int32_t, std::vector<std::pair<std::uint64_t, i128>>> deferred;  // month -> (account, part)
  std::map<std::uint64_t, i128> moved;                                            // account -> its deferred parts
  for (const auto& [account, amount] : by_account) {
    i128 given = 0;
    for (std::size_t m = 0; m < months.size(); ++m) {
      i128 part = 0;
      if (m + 1 == months.size()) {
        part = difference(amount, given);
      } else {
        part = share(amount, tables.even ? 1 : months[m].weight, weights);
        add(given, part);
      }
      if (months[m].first > document_month) {
        deferred[months[m].first].emplace_back(account, part);
        add(moved[account], part);
      }
    }
  }
  if (!fits) return too_large;

  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::nullopt;
  Value description;
  if (auto subscriptions = transaction.table_by_name("subscription"))
    if (auto subscription = reference_id(cell(invoice_table, *invoice, "subscription")))
      if (std::optional<Row> row = transaction.get_row(subscriptions->number, *subscription))
        if (auto number = serial_number_text(cell(subscriptions->table, *row, "number")))
          description = Value::Text{*number};
  Value number_text;
  if (auto number = serial_number_text(cell(documents, *document, "number"))) number_text = Value::Text{*number};
  const Value& client = cell(documents, *document, "client");
  auto line_of = [](std::uint64_t account, i128 amount) {
    EntryLine line;
    line.account = account;
    line.amount = amount;
    return line;
  };

  std::vector<EntryLine> first;
  i128 first_total = 0;
  for (const auto& [account, amount] : moved) {
    first.push_back(line_of(account, amount));
    add(first_total, amount);
  }
  if (!fits) return too_large;
  first.push_back(line_of(tables.deferred_account, -first_total));
  book_entry(transaction, *journal, date->day, clone_value(description), source[0], clone_value(client),
             clone_value(number_text), std::move(first));

  for (const auto& [month, parts] : deferred) {
    std::vector<EntryLine> release;
    i128 released = 0;
    for (const auto& [account, part] : parts) {
      release.push_back(line_of(account, -part));
      add(released, part);
    }
    if (!fits) return too_large;
    release.push_back(line_of(tables.deferred_account, released));
    book_entry(transaction, *journal, month, clone_value(description), source[0], clone_value(client),
               clone_value(number_text), std::move(release));
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, EngineError> defer_subscription_revenue(WriteTransaction& transaction) {
  std::optional<DeferralTables> tables = deferral_tables(transaction);
  if (!tables) return {};

  std::set<std::uint64_t> candidates;
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table == tables->invoices.number) {
      if (transaction.get_row(pair.table, pair.id)) candidates.insert(pair.id);
    } else if (pair.table == tables->documents.number) {
      const std::array<Value, 1> key{Value::Reference{pair.id}};
      for (std::uint64_t id : ids_by_index(transaction, tables->invoices, "invoice", key)) candidates.insert(id);
    }
  }
  if (candidates.empty()) return {};

  std::set<std::uint64_t> charge_lines;
  if (tables->charges)
    for (const Row& charge : transaction.rows_of_table(tables->charges->number))
      if (auto line = reference_id(cell(tables->charges->table, charge, "invoice_line"))) charge_lines.insert(*line);

  for (std::uint64_t id : candidates)
    if (auto refused = spread_invoice(transaction, *tables, id, charge_lines))
      return std::unexpected(std::move(*refused));
  return {};
}

}  // namespace tarnivel
