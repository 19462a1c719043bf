/*
 * Turns an applicant into an employee and erases applicants whose date for it has come. Hiring
 * checks its tables, row and start date before the first write, then settles the employee's
 * relation, since the onboarding refers to its id, and closes by marking the vacancy. Erasing
 * collects the ids that are due in one scan and removes them afterwards.
 */
#include "logic/staff/hr_applicants.h"

#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/erase_walk.h"

namespace tarnivel {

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
  // No start given means today. A bad argument has already returned above, before anything was
  // written.
  const auto* given = start_argument->get_if<Value::Date>();
  const Value start{Value::Date{given ? given->day : call.today}};

  const Table& applicant_table = applicants->table;
  // The vacancy is optional: without a reference or a vacancy table the hire goes on, and the
  // steps that use it are skipped.
  const auto* vacancy_ref = cell(applicant_table, *applicant, "vacancy").get_if<Value::Reference>();
  const auto vacancies = transaction.table_by_name("vacancy");

  std::uint64_t employee = 0;
  // An applicant already linked to a relation keeps it unchanged: name, start, department and job
  // title are not copied again, and no second relation is made. The onboarding and the vacancy
  // below are still handled.
  if (const auto* named = cell(applicant_table, *applicant, "employee").get_if<Value::Reference>()) {
    employee = named->id;
  } else {
    const Table& relation_table = relations->table;
    std::vector<Value> relation = make_row(relation_table, {{"kind", enum_value(relation_table, "kind", "employee")},
                                                            {"name", clone_value(cell(applicant_table, *applicant, "name"))},
                                                            {"is_person", Value::Boolean{true}}});
    set_cell(relation_table, relation, "started", start);
    if (vacancy_ref != nullptr && vacancies) {
      if (std::optional<Row> vacancy = transaction.get_row(vacancies->number, vacancy_ref->id)) {
        set_cell(relation_table, relation, "department", clone_value(cell(vacancies->table, *vacancy, "department")));
        set_cell(relation_table, relation, "job_title", clone_value(cell(vacancies->table, *vacancy, "job_title")));
      }
    }
    // The id exists only once the relation has been added, so the link back to the applicant must
    // follow. A later hire of the same applicant then takes the branch above.
    employee = add_row(transaction, relations->number, std::move(relation));
    set_row_column(transaction, *applicants, applicant->id, "employee", Value::Reference{employee});
  }

  // Onboarding is an extra: when its table or one of these two columns is absent, the hire
  // succeeds without it.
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

std::expected<void, ApiError> erase_applicants(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto applicants = table_having_columns(transaction.catalogue().tables, "applicant", {"erase_after"});
  if (!applicants) return std::unexpected(make_error(404, "missing"));
  std::vector<std::uint64_t> due;
  for (const Row& applicant : transaction.rows_of_table(applicants->number)) {
    const auto* erase_after = cell(applicants->table, applicant, "erase_after").get_if<Value::Date>();
    // The date itself already counts as due, so a row with today's date goes on to the stage test.
    // Rows without a date or without a name are passed over.
    if (erase_after == nullptr || erase_after->day > call.today || cell(applicants->table, applicant, "name").is_null())
      continue;
    // An applicant still in the process is kept, whatever date was entered.
    const Table& table = applicants->table;
    // Only these four stages protect an applicant; one in another stage is erased once the date
    // has come.
    if (is_choice(table, applicant.values, "stage", "new") || is_choice(table, applicant.values, "stage", "screening") ||
        is_choice(table, applicant.values, "stage", "interview") || is_choice(table, applicant.values, "stage", "offer"))
      continue;
    due.push_back(applicant.id);
  }
  // Erasing waits until the scan has ended, so the table is not changed while its rows are being
  // walked.
  for (std::uint64_t id : due) erase_with_dependants(transaction, applicants->number, id);
  return {};
}

}  // namespace tarnivel
