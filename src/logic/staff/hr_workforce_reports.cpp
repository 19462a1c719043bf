/*
 * Builds two reports from a read transaction, each as a list of columns and rows of cells in the
 * same order. headcount works in two passes: it sums the contracts in force per employee, then
 * adds those sums up per department, in ordered maps whose key order becomes the row order.
 * skills_matrix collects the relations of the department asked for, keeps the skill rows that
 * refer to them and sorts the result. Both look at their argument and tables first and return an
 * error instead of a partial report.
 */
#include "logic/staff/hr_workforce_reports.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

struct DepartmentCount {
  std::int64_t employees = 0;
  std::int64_t seconds = 0;
};

// The order of the cells is shared with two other places: the columns that skills_matrix declares,
// and skill_row_is_less, which reads employee at 0 and skill at 1. Change them together.
std::vector<Value> skill_matrix_row(const Table& skills, const Row& row) {
  return {clone_value(cell(skills, row, "employee")), clone_value(cell(skills, row, "skill")),
          clone_value(cell(skills, row, "level")), clone_value(cell(skills, row, "valid"))};
}

// By employee, then skill: a cell without a Reference sorts first (none orders before
// every id), references by their id.
bool skill_row_is_less(const std::vector<Value>& a, const std::vector<Value>& b) {
  const auto employee_a = reference_id(a[0]), employee_b = reference_id(b[0]);
  if (employee_a != employee_b) return employee_a < employee_b;
  return reference_id(a[1]) < reference_id(b[1]);
}

std::set<std::uint64_t> employees_of_department(const ReadTransaction& transaction, const FoundTable& relations,
                                                std::uint64_t department) {
  std::set<std::uint64_t> out;
  // Compared as a whole value, so a relation with an empty department does not match.
  const Value wanted{Value::Reference{department}};
  for (const Row& relation : transaction.rows_of_table(relations.number))
    if (cell(relations.table, relation, "department") == wanted) out.insert(relation.id);
  return out;
}

}  // namespace

std::expected<ReportResult, ApiError> headcount(const ReportCall& call) {
  auto date_argument = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!date_argument) return std::unexpected(std::move(date_argument.error()));
  // Without a Date in the argument this is null, and the report is made for call.today.
  const auto* given = date_argument->get_if<Value::Date>();
  const std::int32_t date = given ? given->day : call.today;
  const ReadTransaction& transaction = call.transaction;
  auto relations = transaction.table_by_name("relation");
  auto contracts = transaction.table_by_name("contract");
  if (!relations || !contracts) return std::unexpected(make_error(404, "missing"));

  std::map<std::uint64_t, std::int64_t> in_force;  // relation -> weekly seconds of its contracts in force
  for (const Row& contract : transaction.rows_of_table(contracts->number)) {
    const auto* relation = cell(contracts->table, contract, "relation").get_if<Value::Reference>();
    const auto* valid = cell(contracts->table, contract, "valid").get_if<Value::Validity>();
    // A contract counts only when it names a relation and has a validity that holds on the date;
    // one without a validity is passed over.
    if (relation == nullptr || valid == nullptr || !validity_holds(*valid, date)) continue;
    const auto* hours = cell(contracts->table, contract, "hours_per_week").get_if<Value::Duration>();
    // Indexing the map creates the employee's entry, so a contract without hours still counts its
    // employee, with 0 seconds. Contracts of 20 and 10 hours (72000 and 36000 seconds) give one
    // entry of 108000. A sum that grows too large ends the report with an error.
    if (auto added = add_seconds_or_too_large(in_force[relation->id], hours ? hours->seconds : 0, "hours_per_week");
        !added)
      return std::unexpected(std::move(added.error()));
  }
  // std::nullopt (no department) orders before every id.
  std::map<std::optional<std::uint64_t>, DepartmentCount> departments;
  for (const auto& [relation_id, seconds] : in_force) {
    std::optional<std::uint64_t> department;
    // When the relation cannot be read, `department` stays empty and the employee is counted in
    // the row without a department, so nobody drops out of the total.
    if (std::optional<Row> relation = transaction.read_row(relations->number, relation_id))
      department = reference_id(cell(relations->table, *relation, "department"));
    DepartmentCount& count = departments[department];
    // in_force has one entry per employee, so this counts people and not contracts.
    count.employees += 1;
    if (auto added = add_seconds_or_too_large(count.seconds, seconds, "hours_per_week"); !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {
      report_column("department", ColumnType::reference("department"), "tables.job_title.department"),
      report_column("employees", {Kind::Integer, {}}, std::nullopt),
      report_column("hours_per_week", {Kind::Duration, {}}, "tables.vacancy.hours_per_week"),
  };
  for (const auto& [department, count] : departments)
    result.rows.push_back({reference_or_null(department),
                           Value::Integer{count.employees}, Value::Duration{count.seconds}});
  return result;
}

std::expected<ReportResult, ApiError> skills_matrix(const ReportCall& call) {
  auto department = read_id_argument(call.arguments, "department");
  if (!department) return std::unexpected(std::move(department.error()));
  const ReadTransaction& transaction = call.transaction;
  auto relations = transaction.table_by_name("relation");
  auto skills = transaction.table_by_name("employee_skill");
  if (!relations || !skills) return std::unexpected(make_error(404, "missing"));

  // Unset means no filter. A set that is present but empty means a department without relations,
  // and then no row passes.
  std::optional<std::set<std::uint64_t>> members;
  // The outer value says the argument was read without error, the inner one whether an id was
  // given.
  if (*department) members = employees_of_department(transaction, *relations, **department);
  ReportResult result;
  for (const Row& skill : transaction.rows_of_table(skills->number)) {
    if (members) {
      std::optional<std::uint64_t> employee = reference_id(cell(skills->table, skill, "employee"));
      // A skill row without an employee is dropped only when a department is asked for; the full
      // matrix keeps it and sorts it first.
      if (!employee || !members->contains(*employee)) continue;
    }
    result.rows.push_back(skill_matrix_row(skills->table, skill));
  }
  // Stable, so rows with the same employee and skill stay in the order in which the table gave
  // them.
  std::stable_sort(result.rows.begin(), result.rows.end(), skill_row_is_less);

  ReportColumn level = report_column("level", {Kind::Enum, {}}, "tables.employee_skill.level");
  // The column type above carries no choices of its own; they are taken from the table's `level`
  // column.
  level.choices = choices_of(skills->table, "level");
  result.columns = {
      report_column("employee", ColumnType::reference("relation"), "tables.employee_skill.employee"),
      report_column("skill", ColumnType::reference("skill"), "tables.employee_skill.skill"),
      std::move(level),
      report_column("valid", {Kind::Validity, {}}, "tables.employee_skill.valid"),
  };
  return result;
}

}  // namespace tarnivel
