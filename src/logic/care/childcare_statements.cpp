/*
 * Adds up a fiscal year's care hours and invoiced amounts per child, then writes one statement row
 * with a PDF for each child that has a parent to address. The sums are completed first, in two
 * maps keyed by child, and the union of their keys drives the writing loop. Within that loop the
 * statement row is found or created before the PDF is attached, because the attachment needs the
 * row's id. A sum that grows too large ends the action with an error.
 */
#include "logic/care/childcare_statements.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/document_texts.h"
#include "logic/common/generated_files.h"
#include "logic/common/pdf_writer.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// An i128, so that the amount is multiplied in the wide type before the division by seconds;
// dividing first would lose cents.
constexpr i128 kChildcareSecondsPerHour = 3600;

// Without a settings row the text is empty, and the PDF line that uses it is printed without a
// value.
std::string settings_text(const RowSource& source, std::string_view column) {
  auto settings = settings_row_of(source);
  if (!settings) return {};
  return std::string(cell_text(cell(settings->table.table, settings->row, column)));
}

// A recorded duration wins over the clock times. Otherwise arrived 8:30 (30600) and left 17:00
// (61200) give 30600 seconds. A missing time, or a left time not after the arrival, gives 0, so no
// row lowers a sum through its clock times.
std::int64_t attendance_seconds(const Table& attendance, const Row& row) {
  if (const auto* hours = cell(attendance, row, "hours").get_if<Value::Duration>()) return hours->seconds;
  const auto* arrived = cell(attendance, row, "arrived").get_if<Value::Time>();
  const auto* left = cell(attendance, row, "left").get_if<Value::Time>();
  if (arrived != nullptr && left != nullptr && left->seconds > arrived->seconds)
    return std::int64_t{left->seconds} - arrived->seconds;
  return 0;
}

// Both ends of the period count. `day` is written only when the result is true, so a caller must
// not use it after false.
bool holds_day(std::int32_t start, std::int32_t end, const Value& value, std::int32_t& day) {
  const auto* date = value.get_if<Value::Date>();
  if (date == nullptr || date->day < start || date->day > end) return false;
  day = date->day;
  return true;
}

// Gives the stored integer of whichever decimal kind the cell holds, without converting its scale;
// a cell of another kind, or a null one, adds 0 to the sum.
i128 gross_of(const Value& value) {
  if (const auto* amount = value.get_if<Value::Amount>()) return amount->units;
  if (const auto* money = value.get_if<Value::Money>()) return money->amount;
  if (const auto* price = value.get_if<Value::Price>()) return price->units;
  if (const auto* quantity = value.get_if<Value::Quantity>()) return quantity->units;
  if (const auto* percentage = value.get_if<Value::Percentage>()) return percentage->units;
  return 0;
}

// The parents among the child's addressees, in ascending id of the addressee rows.
std::vector<std::uint64_t> parent_addressees(const WriteTransaction& transaction, const FoundTable& addressees,
                                             std::uint64_t child) {
  const Value key[] = {Value::Reference{child}};
  std::vector<std::uint64_t> ids = ids_by_index(transaction, addressees, "relation", key);
  // The order matters to the caller, which takes the first parent when none is marked as the
  // applicant.
  std::sort(ids.begin(), ids.end());
  std::vector<std::uint64_t> parents;
  for (std::uint64_t id : ids) {
    auto row = transaction.get_row(addressees.number, id);
    if (!row || !is_choice(addressees.table, row->values, "kind", "parent")) continue;
    if (auto parent = reference_id(cell(addressees.table, *row, "addressee"))) parents.push_back(*parent);
  }
  return parents;
}

// Accepts an absent row, so that the PDF code can print its label without testing for the relation
// each time.
std::string text_of(const FoundTable& relations, const std::optional<Row>& row, std::string_view column) {
  return row ? std::string(cell_text(cell(relations.table, *row, column))) : std::string();
}

}  // namespace

std::string hours_text(std::int64_t seconds) {
  char buffer[64];
  // Two decimals are rounded by the formatting, so 100 seconds (0.0277 hours) become "0,03". Hours
  // shown per month can therefore differ by a hundredth from the total, which is rounded from its
  // own seconds.
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(seconds) / 3600.0);
  std::string text = buffer;
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::expected<void, ApiError> make_childcare_statements(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto years = transaction.table_by_name("fiscal_year");
  if (!years) return std::unexpected(make_error(404, "missing"));
  auto year = transaction.get_row(years->number, *call.row);
  if (!year) return std::unexpected(make_error(404, "missing"));
  const auto* start = cell(years->table, *year, "start").get_if<Value::Date>();
  const auto* end = cell(years->table, *year, "end").get_if<Value::Date>();
  if (start == nullptr || end == nullptr) return std::unexpected(make_error(404, "missing"));
  const std::int32_t s = start->day;
  const std::int32_t e = end->day;
  std::vector<FoundTable> tables;
  // The order of the names fixes the indices used below. `relation` is only tested for here and is
  // looked up again in the writing loop.
  for (std::string_view name : {"placement", "attendance_day", "childcare_statement", "sales_document", "relation"}) {
    auto table = transaction.table_by_name(name);
    if (!table) return std::unexpected(make_error(404, "missing"));
    tables.push_back(std::move(*table));
  }
  const FoundTable& placements = tables[0];
  const FoundTable& attendance = tables[1];
  const FoundTable& statements = tables[2];
  const FoundTable& documents = tables[3];

  // Attendance rows name a placement, not a child, so this map leads from one to the other. A
  // placement without a client is left out, and its attendance rows are then skipped.
  std::map<std::uint64_t, std::uint64_t> child_of_placement;
  for (const Row& placement : transaction.rows_of_table(placements.number))
    if (auto child = reference_id(cell(placements.table, placement, "client"))) child_of_placement[placement.id] = *child;

  // Seconds per child and month number, in ascending order of the number: a fiscal year from July
  // to June prints January to June before July.
  std::map<std::uint64_t, std::map<unsigned, std::int64_t>> hours;
  for (const Row& row : transaction.rows_of_table(attendance.number)) {
    std::int32_t day = 0;
    if (!holds_day(s, e, cell(attendance.table, row, "date"), day)) continue;
    if (is_choice(attendance.table, row.values, "state", "swapped")) continue;
    const auto placement = reference_id(cell(attendance.table, row, "placement"));
    if (!placement) continue;
    auto child = child_of_placement.find(*placement);
    if (child == child_of_placement.end()) continue;
    // The subscripts create the entry before the seconds are added, so a child whose attendance
    // rows hold no hours still gets a month line and counts as a child with care.
    if (auto added = add_seconds_or_too_large(hours[child->second][civil_from_day(day).month],
                                              attendance_seconds(attendance.table, row), "hours");
        !added)
      return std::unexpected(std::move(added.error()));
  }

  std::map<std::uint64_t, i128> amounts;
  const Table& document_table = documents.table;
  for (const Row& document : transaction.rows_of_table(documents.number)) {
    // Invoices and credit notes are added with the sign they are stored with; nothing is negated
    // here.
    if (!is_choice(document_table, document.values, "type", "invoice") &&
        !is_choice(document_table, document.values, "type", "credit_note"))
      continue;
    if (!is_choice(document_table, document.values, "state", "sent") &&
        !is_choice(document_table, document.values, "state", "paid"))
      continue;
    std::int32_t day = 0;
    if (!holds_day(s, e, cell(document_table, document, "date"), day)) continue;
    const auto client = reference_id(cell(document_table, document, "client"));
    if (!client) continue;
    // Keyed by the document's client, whoever that is. A client without parents among its
    // addressees drops out in the writing loop.
    if (auto added = add_or_too_large(amounts[*client], gross_of(cell(document_table, document, "gross")), "amount");
        !added)
      return std::unexpected(std::move(added.error()));
  }

  // A child found in just one of the two maps still gets a statement; the subscripts in the loop
  // below then supply no months or an amount of 0 for the other.
  std::set<std::uint64_t> children;
  for (const auto& [child, months] : hours) children.insert(child);
  for (const auto& [child, amount] : amounts) children.insert(child);
  const std::string register_number = settings_text(transaction, "lrk_number");
  const std::string organisation = settings_text(transaction, "name");
  // The year of the first day names the statement, so a fiscal year from September 2025 to August
  // 2026 is titled 2025.
  const std::string year_text = std::to_string(civil_from_day(s).year);

  for (std::uint64_t child : children) {
    auto addressees = transaction.table_by_name("addressee");
    auto relations = transaction.table_by_name("relation");
    // `addressee` is not among the tables tested above: without it each child is skipped and the
    // action succeeds without writing a statement.
    if (!addressees || !relations) continue;
    const std::vector<std::uint64_t> parents = parent_addressees(transaction, *addressees, child);
    if (parents.empty()) continue;
    // The first parent stands in as applicant until one with `benefit_applicant` set to true is
    // found; the first such parent ends the search.
    std::uint64_t applicant = parents.front();
    for (std::uint64_t parent : parents) {
      auto row = transaction.get_row(relations->number, parent);
      if (row && cell(relations->table, *row, "benefit_applicant") == Value(Value::Boolean{true})) {
        applicant = parent;
        break;
      }
    }
    std::int64_t total_seconds = 0;
    for (const auto& [month, seconds] : hours[child])
      if (auto added = add_seconds_or_too_large(total_seconds, seconds, "hours"); !added)
        return std::unexpected(std::move(added.error()));
    const i128 amount = amounts[child];
    // The amount an hour, cut to the cent.
    auto hourly = or_too_large(checked_mul(amount, kChildcareSecondsPerHour), "amount");
    // Checked before the row is written, although the quotient is only taken when the PDF line is
    // made.
    if (!hourly) return std::unexpected(std::move(hourly.error()));

    const Value key[] = {Value::Reference{*call.row}, Value::Reference{child}, Value::Reference{applicant}};
    // The applicant is part of the key, so when another parent becomes the applicant a new
    // statement is created and the earlier row stays as it was. If several rows share the key, the
    // lowest id is used.
    std::vector<std::uint64_t> found = ids_by_index(transaction, statements, "key", key);
    std::optional<Row> existing;
    if (!found.empty()) existing = transaction.get_row(statements.number, *std::min_element(found.begin(), found.end()));
    std::uint64_t statement = 0;
    if (!existing) {
      statement = add_row(transaction, statements.number,
                          make_row(statements.table, {{"fiscal_year", Value::Reference{*call.row}},
                                                      {"client", Value::Reference{child}},
                                                      {"applicant", Value::Reference{applicant}},
                                                      {"hours", Value::Duration{total_seconds}},
                                                      {"amount", Value::Amount{amount}},
                                                      {"state", enum_value(statements.table, "state", "draft")}}));
    } else if (is_choice(statements.table, existing->values, "state", "sent")) {
      // Leaves before the figures are written and before a PDF is attached, so a sent statement
      // keeps both as they were.
      continue;
    } else {
      statement = existing->id;
      // Starts from the existing values, so that columns other than the two figures, the state
      // among them, are kept.
      std::vector<Value> values = existing->values;
      set_cell(statements.table, values, "hours", Value::Duration{total_seconds});
      set_cell(statements.table, values, "amount", Value::Amount{amount});
      write_row_if_changed(transaction, statements, statement, std::move(values));
    }

    const std::optional<Row> parent = transaction.get_row(relations->number, applicant);
    const std::optional<Row> kid = transaction.get_row(relations->number, child);
    std::vector<PdfLine> lines;
    lines.push_back(PdfLine{"Jaaroverzicht kinderopvang " + year_text, std::nullopt, true});
    lines.push_back(pdf_text_item(organisation));
    lines.push_back(pdf_text_item("Registratienummer LRK: " + register_number));
    lines.push_back(pdf_text_item(""));
    lines.push_back(pdf_text_item("Ouder: " + text_of(*relations, parent, "name")));
    lines.push_back(pdf_text_item("Burgerservicenummer: " + text_of(*relations, parent, "bsn")));
    std::string born;
    if (parent) {
      if (const auto* birth = cell(relations->table, *parent, "birth_date").get_if<Value::Date>())
        born = format_document_date(birth->day);
    }
    lines.push_back(pdf_text_item("Geboortedatum: " + born));
    lines.push_back(pdf_text_item(""));
    lines.push_back(pdf_text_item("Kind: " + text_of(*relations, kid, "name")));
    // Only months with an attendance row in the year have an entry; a child with invoices alone
    // goes straight to the totals.
    for (const auto& [month, seconds] : hours[child]) {
      char label[16];
      std::snprintf(label, sizeof label, "Uren %02u", month);
      lines.push_back(pdf_text_item(label, hours_text(seconds)));
    }
    lines.push_back(pdf_text_item("Uren in het jaar", hours_text(total_seconds)));
    lines.push_back(pdf_text_item("Bedrag", format_document_amount(amount)));
    // Guards the division when there are no hours. With 100,00 invoiced for 7 hours, 10000 * 3600
    // / 25200 gives 1428, printed as 14,28.
    if (total_seconds > 0)
      lines.push_back(pdf_text_item("Gemiddelde uurprijs", format_document_amount(*hourly / total_seconds)));

    const std::string pdf = write_pdf("Jaaroverzicht kinderopvang", lines);
    auto hash = attach_generated_file(transaction, Value::AnyReference{statements.number, statement},
                                      "jaaroverzicht-kinderopvang.pdf", "application/pdf", "pdf", pdf);
    if (!hash) return std::unexpected(std::move(hash.error()));
    // Comes after the attachment, since the hash stored in the row is only known then.
    set_row_column(transaction, statements, statement, "document", std::move(*hash));
  }
  return {};
}

}  // namespace tarnivel
