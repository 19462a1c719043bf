/*
 * Hires an applicant as an employee and erases the applicants whose time to be kept has passed.
 * Hiring links the applicant to a relation, new or already named, then adds an onboarding and
 * marks the vacancy filled. Erasing gathers the due ids first and then runs one recursive walk per
 * applicant, which removes the rows that hang on it before the applicant itself. The walk carries
 * a set of the rows it has met, which keeps it finite and stops a row from being erased twice.
 */
#include "logic/hr_applicants.h"

#include <set>
#include <string_view>
#include <vector>

#include "engine/erasure.h"
#include "engine/transactions.h"
#include "logic/accessors.h"
#include "logic/arguments.h"

namespace tarnivel {
namespace {

// ---- Erasing a row with what belongs to it ----
//
// The server's erasure walk (rows that refer to the row through a parent column,
// recursively and deleted ones included, and the attachments of every erased row, then
// the row) lives above this layer; the same walk is made here over the engine's
// erase_row until the walk is moved within reach of the business modules.

bool refers_as_parent(const Table& table, const std::vector<Value>& cells, std::string_view target_table,
                      std::uint64_t target_id) {
  // The loop ends at the shorter of the two lists, so a row with fewer cells than the table now
  // has columns is not read past its end.
  for (std::size_t at = 0; at < table.columns.size() && at < cells.size(); ++at) {
    const Column& column = table.columns[at];
    // The column's `param` is compared with the target's name because ids alone are ambiguous: id
    // 7 may exist in several tables.
    if (!column.parent || column.ty.kind != ColumnType::Kind::Reference || column.ty.param != target_table) continue;
    if (cells[at] == Value(Value::Reference{target_id})) return true;
  }
  return false;
}

// Looks at columns only, which lets the walk skip a table's tombstones when none of them could
// match.
bool has_parent_column_to(const Table& table, std::string_view target) {
  for (const Column& column : table.columns)
    if (column.parent && column.ty.kind == ColumnType::Kind::Reference && column.ty.param == target) return true;
  return false;
}

// `attached_to` can point into different tables, so table number and id must both agree: a
// reference to row 7 of table 3 does not match row 7 of table 4.
bool is_attachment_of(const Table& table, const Row& row, std::uint32_t target_table, std::uint64_t target_id) {
  if (table.name != "attachment" || !has_column(table, "attached_to")) return false;
  return cell(table, row, "attached_to") == Value(Value::AnyReference{target_table, target_id});
}

// Goes depth first through live referrers, then deleted ones, and erases the row last. A row that
// refers to this one through an ordinary column, neither parent nor attachment, is not erased.
void erase_walk(WriteTransaction& transaction, TableRowId row, std::set<TableRowId>& walked) {
  // The row is marked before the walk descends. If A is the parent of B and B of A, the second
  // visit to A returns here; marking it afterwards would recurse without end.
  if (!walked.insert(row).second) return;
  // Kept for the whole call, because `tables` and `name` below are references into it.
  SharedCatalogue catalogue = transaction.shared_catalogue();
  const std::vector<Table>& tables = catalogue->tables;
  // Without a table description there are no columns to match dependants by, so the row is erased
  // alone.
  if (row.table >= tables.size()) {
    erase_row(transaction, row.table, row.id);
    return;
  }
  const std::string& name = tables[row.table].name;
  for (const TableRowId& referrer : transaction.references_to(row.table, row.id)) {
    if (referrer.table >= tables.size()) continue;
    std::optional<Row> found = transaction.get_row(referrer.table, referrer.id);
    if (!found) continue;
    if (refers_as_parent(tables[referrer.table], found->values, name, row.id)) {
      erase_walk(transaction, referrer, walked);
    } else if (is_attachment_of(tables[referrer.table], *found, row.table, row.id) &&
               walked.insert(referrer).second) {
      // An attachment is erased directly, without a walk of its own; the insert in the condition
      // keeps it from being erased again.
      erase_row(transaction, referrer.table, referrer.id);
    }
  }
  // Rows deleted earlier still hold their cells in tombstones, and data about the applicant would
  // stay behind there if only live rows were erased. A tombstone without a row has no cells to
  // test and is passed over.
  for (std::uint32_t t = 0; t < tables.size(); ++t) {
    if (!has_parent_column_to(tables[t], name)) continue;
    for (const WriteTransaction::Tombstone& tombstone : transaction.tombstones_of_table(t))
      if (tombstone.row && refers_as_parent(tables[t], tombstone.row->values, name, row.id))
        erase_walk(transaction, TableRowId{t, tombstone.id}, walked);
  }
  erase_row(transaction, row.table, row.id);
}

void erase_with_dependants(WriteTransaction& transaction, std::uint32_t table, std::uint64_t id) {
  std::set<TableRowId> walked;
  erase_walk(transaction, TableRowId{table, id}, walked);
}

}  // namespace

// The checks that can refuse all come before the first write. The onboarding and vacancy steps run
// whether the relation was new or already there, and are left out where the release lacks their
// table.
std::expected<void, ApiError> hire(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto applicants = transaction.table_by_name("applicant");
  auto relations = transaction.table_by_name("relation");
  if (!applicants || !relations) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> applicant = transaction.get_row(applicants->number, *call.row);
  if (!applicant) return std::unexpected(make_error(404, "missing"));
  auto start_argument = read_argument(call.arguments, "start", {ColumnType::Kind::Date, {}});
  if (!start_argument) return std::unexpected(std::move(start_argument.error()));
  const auto* given = start_argument->get_if<Value::Date>();
  // One value serves both the relation's `started` and the onboarding's `start`, so the two agree.
  const Value start{Value::Date{given ? given->day : call.today}};

  const Table& applicant_table = applicants->table;
  const auto* vacancy_ref = cell(applicant_table, *applicant, "vacancy").get_if<Value::Reference>();
  const auto vacancies = transaction.table_by_name("vacancy");

  std::uint64_t employee = 0;
  // An applicant already linked keeps that relation as it is: start, department and job title are
  // not written to it.
  if (const auto* named = cell(applicant_table, *applicant, "employee").get_if<Value::Reference>()) {
    employee = named->id;
  } else {
    const Table& relation_table = relations->table;
    std::vector<Value> relation = make_row(relation_table, {{"kind", enum_value(relation_table, "kind", "employee")},
                                                            {"name", clone_value(cell(applicant_table, *applicant, "name"))},
                                                            {"is_person", Value::Boolean{true}}});
    set_cell(relation_table, relation, "started", start);
    // Department and job title are taken from the vacancy; without one, the relation is added
    // without them.
    if (vacancy_ref != nullptr && vacancies) {
      if (std::optional<Row> vacancy = transaction.get_row(vacancies->number, vacancy_ref->id)) {
        set_cell(relation_table, relation, "department", clone_value(cell(vacancies->table, *vacancy, "department")));
        set_cell(relation_table, relation, "job_title", clone_value(cell(vacancies->table, *vacancy, "job_title")));
      }
    }
    employee = add_row(transaction, relations->number, std::move(relation));
    // This link makes a later hire of the same applicant take the branch above instead of adding a
    // second relation.
    set_row_column(transaction, *applicants, applicant->id, "employee", Value::Reference{employee});
  }

  if (auto onboardings = table_having_columns(transaction.catalogue().tables, "onboarding", {"employee", "start"})) {
    add_row(transaction, onboardings->number,
            make_row(onboardings->table, {{"employee", Value::Reference{employee}},
                                          {"kind", enum_value(onboardings->table, "kind", "onboarding")},
                                          {"start", start}}));
  }
  if (vacancies && vacancy_ref != nullptr)
    set_row_column(transaction, *vacancies, vacancy_ref->id, "state", enum_value(vacancies->table, "state", "filled"));
  return {};
}

// Works on the whole table and does not use the call's row.
std::expected<void, ApiError> erase_applicants(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto applicants = table_having_columns(transaction.catalogue().tables, "applicant", {"erase_after"});
  if (!applicants) return std::unexpected(make_error(404, "missing"));
  // Ids are collected first, so no applicant is erased while the table is still being read.
  std::vector<std::uint64_t> due;
  for (const Row& applicant : transaction.rows_of_table(applicants->number)) {
    const auto* erase_after = cell(applicants->table, applicant, "erase_after").get_if<Value::Date>();
    // The day itself counts: with `erase_after` on day 100, the applicant is due on 100 but not on
    // 99. A row without that date is not due, and one whose name is Null is passed over.
    if (erase_after != nullptr && erase_after->day <= call.today && !cell(applicants->table, applicant, "name").is_null())
      due.push_back(applicant.id);
  }
  for (std::uint64_t id : due) erase_with_dependants(transaction, applicants->number, id);
  return {};
}

}  // namespace tarnivel
