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
#include "logic/ledger/ledger_reversal.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

struct DeferralTables {
  FoundTable invoices, documents, lines, entries;
  std::optional<FoundTable> charges, products, groups;
  bool even = false;
  // The settings' deferred revenue account while revenue is spread; none when new
  // invoices are not spread (credit notes then still take back the spread that their
  // invoices have).
  std::optional<std::uint64_t> deferred_account;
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
  std::optional<std::uint64_t> deferred;
  if (spread && *spread != "none")
    deferred = reference_id(cell(settings->table.table, settings->row, "deferred_revenue_account"));
  DeferralTables found{std::move(*invoices), std::move(*documents), std::move(*lines), std::move(*entries),
                       table_having_columns(tables, "subscription_charge", {"invoice_line"}),
                       transaction.table_by_name("product"), transaction.table_by_name("product_group"),
                       spread == "even", deferred};
  return found;
}

// Whether a sales line invoices a one-off charge (a charge's `invoice_line` names it):
// answered through the references to the line, so that a commit reads the charges of the
// lines it spreads rather than every charge there is.
class ChargeLines {
 public:
  ChargeLines(const WriteTransaction& transaction, const DeferralTables& tables)
      : transaction_(transaction), tables_(tables) {}

  bool contains(std::uint64_t line) const {
    return tables_.charges && !rows_referencing(transaction_, *tables_.charges, "invoice_line", line).empty();
  }

 private:
  const WriteTransaction& transaction_;
  const DeferralTables& tables_;
};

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

std::int32_t first_of_month(std::int32_t day) {
  const CivilDate civil = civil_from_day(day);
  return day_from_civil(civil.year, civil.month, 1);
}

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

// Checked sums and shares: `fits` turns false when one leaves the range.
struct CheckedSums {
  bool fits = true;
  void add(i128& total, i128 value) {
    if (std::optional<i128> sum = checked_add(total, value))
      total = *sum;
    else
      fits = false;
  }
  i128 share(i128 amount, i128 weight, i128 whole) {
    if (whole == 0) return 0;
    if (std::optional<i128> part = checked_mul_div(amount, weight, whole)) return *part;
    fits = false;
    return 0;
  }
  i128 difference(i128 a, i128 b) {
    if (std::optional<i128> left = checked_sub(a, b)) return *left;
    fits = false;
    return 0;
  }
};

// How one subscription invoice's revenue is spread: the part of each later month, per
// revenue account, and the texts every entry of the spread carries.
struct SpreadPlan {
  std::map<std::int32_t, std::vector<std::pair<std::uint64_t, i128>>> deferred;  // month -> (account, part)
  Value description, number_text, client;
};

// The plan of the invoice `id`: none when it has nothing to spread (no posted document,
// no period with an end, no revenue line, no month after the document's); the refusal
// when an amount on the way leaves the range.
std::expected<std::optional<SpreadPlan>, EngineError> plan_spread(const WriteTransaction& transaction,
                                                                  const DeferralTables& tables, std::uint64_t id,
                                                                  const ChargeLines& charge_lines) {
  std::optional<Row> invoice = transaction.get_row(tables.invoices.number, id);
  if (!invoice) return std::nullopt;
  const Table& invoice_table = tables.invoices.table;
  auto document_id = reference_id(cell(invoice_table, *invoice, "invoice"));
  std::optional<Row> document = document_id ? transaction.get_row(tables.documents.number, *document_id) : std::nullopt;
  if (!document) return std::nullopt;
  const Table& documents = tables.documents.table;
  if (cell(documents, *document, "entry").is_null()) return std::nullopt;
  const auto* period = cell(invoice_table, *invoice, "period").get_if<Value::Validity>();
  if (period == nullptr || !period->to || *period->to < period->from) return std::nullopt;
  const auto* date = cell(documents, *document, "date").get_if<Value::Date>();
  if (date == nullptr) return std::nullopt;

  CheckedSums sums;
  const EngineError too_large = invalid_cell(tables.invoices, id, "amount", "too large");

  std::map<std::uint64_t, i128> by_account;
  for (std::uint64_t line_id : ids_referring_to(transaction, tables.lines, "document", document->id)) {
    if (charge_lines.contains(line_id)) continue;
    std::optional<Row> line = transaction.get_row(tables.lines.number, line_id);
    if (!line) continue;
    auto account = revenue_account_of(transaction, tables, *line);
    if (!account) continue;
    sums.add(by_account[*account], cell_decimal(cell(tables.lines.table, *line, "net")));
  }
  if (by_account.empty()) return std::nullopt;

  const i128 invoiced = cell_decimal(cell(invoice_table, *invoice, "amount"));
  i128 total = 0;
  for (const auto& [account, amount] : by_account) sums.add(total, amount);
  if (!sums.fits) return std::unexpected(too_large);
  if (total != invoiced) {
    i128 given = 0;
    for (auto it = by_account.begin(); it != by_account.end(); ++it) {
      if (std::next(it) == by_account.end()) {
        it->second = sums.difference(invoiced, given);
      } else {
        it->second = sums.share(invoiced, it->second, total);
        sums.add(given, it->second);
      }
    }
    if (!sums.fits) return std::unexpected(too_large);
  }

  const std::vector<Month> months = months_of(period->from, *period->to);
  const std::int32_t document_month = first_of_month(date->day);
  if (std::none_of(months.begin(), months.end(), [&](const Month& m) { return m.first > document_month; }))
    return std::nullopt;
  i128 weights = 0;
  for (const Month& month : months) weights += tables.even ? 1 : month.weight;

  SpreadPlan plan;
  for (const auto& [account, amount] : by_account) {
    i128 given = 0;
    for (std::size_t m = 0; m < months.size(); ++m) {
      i128 part = 0;
      if (m + 1 == months.size()) {
        part = sums.difference(amount, given);
      } else {
        part = sums.share(amount, tables.even ? 1 : months[m].weight, weights);
        sums.add(given, part);
      }
      if (months[m].first > document_month) plan.deferred[months[m].first].emplace_back(account, part);
    }
  }
  if (!sums.fits) return std::unexpected(too_large);

  if (auto subscriptions = transaction.table_by_name("subscription"))
    if (auto subscription = reference_id(cell(invoice_table, *invoice, "subscription")))
      if (std::optional<Row> row = transaction.get_row(subscriptions->number, *subscription))
        if (auto number = serial_number_text(cell(subscriptions->table, *row, "number")))
          plan.description = Value::Text{*number};
  if (auto number = serial_number_text(cell(documents, *document, "number"))) plan.number_text = Value::Text{*number};
  plan.client = clone_value(cell(documents, *document, "client"));
  return plan;
}

// Books the months of the plan. The spread of an invoice moves the later months' parts
// out of revenue to the deferred revenue account on `date`, then each month's parts back
// on its first day. `undo` books the opposite, for a credited share: on `date` the parts
// leave the deferred revenue account against the revenue the credit note took back, and
// on each month's first day its release is cancelled (lines and months without an amount
// left out).
std::optional<EngineError> book_plan(WriteTransaction& transaction, const DeferralTables& tables, std::uint64_t id,
                                     const SpreadPlan& plan, std::uint64_t deferred_account, std::int32_t date,
                                     const Value& document_text, bool undo) {
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::nullopt;
  const Value source = Value::AnyReference{tables.invoices.number, id};
  CheckedSums sums;
  std::map<std::uint64_t, i128> moved;  // account -> its deferred parts
  for (const auto& [month, parts] : plan.deferred)
    for (const auto& [account, part] : parts) sums.add(moved[account], part);
  auto signed_amount = [undo](i128 amount) { return undo ? -amount : amount; };
  std::vector<EntryLine> first;
  i128 first_total = 0;
  for (const auto& [account, amount] : moved) {
    if (amount == 0 && undo) continue;
    first.push_back(entry_line(account, signed_amount(amount)));
    sums.add(first_total, amount);
  }
  if (!sums.fits) return invalid_cell(tables.invoices, id, "amount", "too large");
  if (first.empty()) return std::nullopt;
  first.push_back(entry_line(deferred_account, signed_amount(-first_total)));
  book_entry(transaction, *journal, date, clone_value(plan.description), clone_value(source), clone_value(plan.client),
             clone_value(document_text), std::move(first));

  for (const auto& [month, parts] : plan.deferred) {
    std::vector<EntryLine> release;
    i128 released = 0;
    for (const auto& [account, part] : parts) {
      if (part == 0 && undo) continue;
      release.push_back(entry_line(account, signed_amount(-part)));
      sums.add(released, part);
    }
    if (!sums.fits) return invalid_cell(tables.invoices, id, "amount", "too large");
    if (release.empty()) continue;
    release.push_back(entry_line(deferred_account, signed_amount(released)));
    book_entry(transaction, *journal, month, clone_value(plan.description), clone_value(source),
               clone_value(plan.client), clone_value(document_text), std::move(release));
  }
  return std::nullopt;
}

// Spreads one invoice, once; the refusal when an amount on the way leaves the range.
std::optional<EngineError> spread_invoice(WriteTransaction& transaction, const DeferralTables& tables, std::uint64_t id,
                                          const ChargeLines& charge_lines) {
  const std::array<Value, 1> source{Value::AnyReference{tables.invoices.number, id}};
  if (!tables.deferred_account || !ids_by_index(transaction, tables.entries, "source", source).empty())
    return std::nullopt;
  auto plan = plan_spread(transaction, tables, id, charge_lines);
  if (!plan) return std::move(plan.error());
  if (!*plan) return std::nullopt;
  std::optional<Row> invoice = transaction.get_row(tables.invoices.number, id);
  auto document_id = reference_id(cell(tables.invoices.table, *invoice, "invoice"));
  std::optional<Row> document = transaction.get_row(tables.documents.number, *document_id);
  const std::int32_t date = cell(tables.documents.table, *document, "date").get<Value::Date>().day;
  return book_plan(transaction, tables, id, **plan, *tables.deferred_account, date, (*plan)->number_text, false);
}

// The spread that the invoice `id` was given when it was posted, as its entries hold it:
// the entries sourced at it whose lines carry its document's number and that stand
// (neither reversed nor a reversal), the first of which moved the later months out of
// revenue and the others each released a month. The parts per month and revenue
// account, and the deferred revenue account (the last line of the first entry); none
// when the invoice has no spread standing. Whatever the settings say now, a credit note
// takes back this.
struct BookedSpread {
  SpreadPlan plan;
  std::uint64_t deferred_account = 0;
};
std::optional<BookedSpread> booked_spread(const WriteTransaction& transaction, const DeferralTables& tables,
                                          std::uint64_t id, const Value& invoice_number) {
  std::optional<FoundTable> ledger_lines = transaction.table_by_name("ledger_line");
  if (!ledger_lines || invoice_number.is_null()) return std::nullopt;
  const Table& entries = tables.entries.table;
  const Table& ledger = ledger_lines->table;
  const std::array<Value, 1> source{Value::AnyReference{tables.invoices.number, id}};
  std::vector<std::uint64_t> ids = ids_by_index(transaction, tables.entries, "source", source);
  std::sort(ids.begin(), ids.end());
  std::optional<BookedSpread> found;
  for (std::uint64_t entry_id : ids) {
    std::optional<Row> entry = transaction.get_row(tables.entries.number, entry_id);
    if (!entry || !cell(entries, *entry, "reversal_of").is_null() || entry_is_reversed(transaction, entry_id)) continue;
    const auto* date = cell(entries, *entry, "date").get_if<Value::Date>();
    if (date == nullptr) continue;
    const std::vector<Row> rows =
        transaction.get_rows(ledger_lines->number, ids_referring_to(transaction, *ledger_lines, "entry", entry_id));
    if (rows.empty() || !are_values_equal(cell(ledger, rows.front(), "document"), invoice_number)) continue;
    std::vector<std::pair<std::uint64_t, i128>> lines;
    for (const Row& line : rows)
      if (auto account = reference_id(cell(ledger, line, "account")))
        lines.emplace_back(*account, cell_decimal(cell(ledger, line, "amount")));
    if (lines.empty()) continue;
    if (!found) {
      found = BookedSpread{{{}, clone_value(cell(entries, *entry, "description")), Value(),
                            clone_value(cell(ledger, rows.front(), "relation"))},
                           lines.back().first};
      continue;
    }
    for (const auto& [account, amount] : lines)
      if (account != found->deferred_account) found->plan.deferred[date->day].emplace_back(account, -amount);
  }
  if (found && found->plan.deferred.empty()) return std::nullopt;
  return found;
}

// A credit note posted in this commit: its entry is set now and was not in the last
// commit.
bool posted_now(const WriteTransaction& transaction, const FoundTable& documents, const Row& document) {
  if (cell(documents.table, document, "entry").is_null()) return false;
  std::optional<Row> before = transaction.read_row_at_snapshot(documents.number, document.id);
  return !before || cell(documents.table, *before, "entry").is_null();
}

bool is_credit_note(const FoundTable& documents, const Row& document) {
  return is_choice(documents.table, document.values, "type", "credit_note");
}

// What a credit note takes back: the opposite of its net.
i128 credited_by(const FoundTable& documents, const Row& credit_note) {
  return -cell_decimal(cell(documents.table, credit_note, "net"));
}

// Undoes the credited part of the spread of the invoices the credit note credits (its
// `origin`): the share of each deferred part that the credit note takes of the invoice's
// net (together with the credit notes of the invoice posted before it, never more than
// the whole), for the months after the credit note's month, which were not yet released
// into revenue when it was dated. The credited revenue of those months goes back out of
// revenue on the credit note's date, so its month shows no revenue it does not have, and
// each of those months' releases is cancelled. Credit notes whose origin is no spread
// subscription invoice book nothing.
std::optional<EngineError> undo_credited_spread(WriteTransaction& transaction, const DeferralTables& tables,
                                                const Row& credit_note) {
  const FoundTable& documents = tables.documents;
  auto origin = reference_id(cell(documents.table, credit_note, "origin"));
  if (!origin) return std::nullopt;
  std::optional<Row> invoice = transaction.get_row(documents.number, *origin);
  const auto* date = cell(documents.table, credit_note, "date").get_if<Value::Date>();
  if (!invoice || date == nullptr) return std::nullopt;
  const i128 invoiced = cell_decimal(cell(documents.table, *invoice, "net"));
  const i128 credited = credited_by(documents, credit_note);
  if (invoiced <= 0 || credited <= 0) return std::nullopt;

  // The credit notes of the same invoice posted before this one.
  CheckedSums sums;
  i128 before = 0;
  const std::array<Value, 1> origin_key{Value::Reference{*origin}};
  for (std::uint64_t other_id : ids_by_index(transaction, documents, "origin", origin_key)) {
    if (other_id == credit_note.id) continue;
    std::optional<Row> other = transaction.get_row(documents.number, other_id);
    if (!other || !is_credit_note(documents, *other) || cell(documents.table, *other, "entry").is_null() ||
        is_choice(documents.table, other->values, "state", "void"))
      continue;
    if (posted_now(transaction, documents, *other) && other_id > credit_note.id) continue;
    const i128 taken = credited_by(documents, *other);
    if (taken > 0) sums.add(before, taken);
  }
  before = std::min(before, invoiced);
  i128 after = before;
  sums.add(after, credited);
  after = std::min(after, invoiced);
  if (!sums.fits || after <= before) return std::nullopt;

  const std::int32_t credit_month = first_of_month(date->day);
  Value invoice_number;
  if (auto number = serial_number_text(cell(documents.table, *invoice, "number"))) invoice_number = Value::Text{*number};
  const std::array<Value, 1> invoice_key{Value::Reference{*origin}};
  for (std::uint64_t id : ids_by_index(transaction, tables.invoices, "invoice", invoice_key)) {
    std::optional<BookedSpread> booked = booked_spread(transaction, tables, id, invoice_number);
    if (!booked) continue;  // never spread, or its spread was undone
    SpreadPlan undone{{}, clone_value(booked->plan.description), Value(), clone_value(booked->plan.client)};
    for (const auto& [month, parts] : booked->plan.deferred) {
      if (month <= credit_month) continue;
      for (const auto& [account, part] : parts) {
        const i128 share = sums.difference(sums.share(part, after, invoiced), sums.share(part, before, invoiced));
        undone.deferred[month].emplace_back(account, share);
      }
    }
    if (!sums.fits) return invalid_cell(tables.invoices, id, "amount", "too large");
    Value number_text;
    if (auto number = serial_number_text(cell(documents.table, credit_note, "number")))
      number_text = Value::Text{*number};
    if (auto refused = book_plan(transaction, tables, id, undone, booked->deferred_account, date->day, number_text, true))
      return refused;
  }
  return std::nullopt;
}

// Undoes with a voided document what it set off here: the spread of a voided invoice,
// the take-back of a voided credit note (the entries sourced at the subscription invoice
// whose lines carry the document's number), each reversed on its own date or the first open
// day after it, as the document's own entry is.
std::optional<EngineError> undo_voided(WriteTransaction& transaction, const DeferralTables& tables,
                                       const Row& document) {
  const Table& documents = tables.documents.table;
  std::optional<std::string> number = serial_number_text(cell(documents, document, "number"));
  if (!number) return std::nullopt;
  const Value number_text = Value::Text{*number};
  std::optional<std::uint64_t> invoice = document.id;
  if (is_credit_note(tables.documents, document)) invoice = reference_id(cell(documents, document, "origin"));
  if (!invoice) return std::nullopt;
  const Table& entries = tables.entries.table;
  std::optional<FoundTable> ledger_lines = transaction.table_by_name("ledger_line");
  if (!ledger_lines) return std::nullopt;
  const std::array<Value, 1> invoice_key{Value::Reference{*invoice}};
  for (std::uint64_t id : ids_by_index(transaction, tables.invoices, "invoice", invoice_key)) {
    const std::array<Value, 1> source{Value::AnyReference{tables.invoices.number, id}};
    for (std::uint64_t entry_id : ids_by_index(transaction, tables.entries, "source", source)) {
      std::optional<Row> entry = transaction.get_row(tables.entries.number, entry_id);
      if (!entry || !cell(entries, *entry, "reversal_of").is_null() || entry_is_reversed(transaction, entry_id)) continue;
      const std::vector<std::uint64_t> line_ids = ids_referring_to(transaction, *ledger_lines, "entry", entry_id);
      std::optional<Row> first_line =
          line_ids.empty() ? std::nullopt : transaction.get_row(ledger_lines->number, line_ids.front());
      if (!first_line || !are_values_equal(cell(ledger_lines->table, *first_line, "document"), number_text)) continue;
      const auto* date = cell(entries, *entry, "date").get_if<Value::Date>();
      const std::int32_t on = date ? first_open_date(transaction, date->day) : today_of(transaction);
      if (!reverse_entry(transaction, entry_id, on))
        return invalid_cell(tables.documents, document.id, "entry", "the entry cannot be reversed");
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, EngineError> defer_subscription_revenue(WriteTransaction& transaction) {
  std::optional<DeferralTables> tables = deferral_tables(transaction);
  if (!tables) return {};

  std::set<std::uint64_t> candidates;
  std::vector<Row> credit_notes;  // posted in this commit, in ascending id
  std::vector<Row> voided;        // voided in this commit
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table == tables->invoices.number) {
      if (transaction.get_row(pair.table, pair.id)) candidates.insert(pair.id);
    } else if (pair.table == tables->documents.number) {
      const std::array<Value, 1> key{Value::Reference{pair.id}};
      for (std::uint64_t id : ids_by_index(transaction, tables->invoices, "invoice", key)) candidates.insert(id);
      std::optional<Row> document = transaction.get_row(pair.table, pair.id);
      if (document && is_credit_note(tables->documents, *document) &&
          posted_now(transaction, tables->documents, *document))
        credit_notes.push_back(std::move(*document));
      else if (document && voided_in(transaction, tables->documents, *document))
        voided.push_back(std::move(*document));
    }
  }
  for (const Row& document : voided)
    if (auto refused = undo_voided(transaction, *tables, document)) return std::unexpected(std::move(*refused));
  if (candidates.empty() && credit_notes.empty()) return {};
  std::sort(credit_notes.begin(), credit_notes.end(), [](const Row& a, const Row& b) { return a.id < b.id; });

  const ChargeLines charge_lines(transaction, *tables);

  for (std::uint64_t id : candidates)
    if (auto refused = spread_invoice(transaction, *tables, id, charge_lines))
      return std::unexpected(std::move(*refused));
  for (const Row& credit_note : credit_notes)
    if (auto refused = undo_credited_spread(transaction, *tables, credit_note))
      return std::unexpected(std::move(*refused));
  return {};
}

}  // namespace tarnivel
