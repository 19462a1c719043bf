/*
 * Fills in derived cells of absence cases, applicants and vacancies inside the transaction being
 * committed. The hook builds one Derivation, which looks up its tables once; run then walks the
 * touched rows, reads each as it now stands and passes it to the rule for its table. The rules
 * write through the same transaction, so their values belong to the change that set them off.
 * Where a rule must know what stood there before, it asks the committed view, which is opened on
 * first need and shared between rows, as is today's date.
 */
#include "logic/staff/hr_records.h"

#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "types/time.h"

namespace tarnivel {
namespace {

struct HrTables {
  std::optional<FoundTable> cases;       // absence_case: employee, started, state
  std::optional<FoundTable> steps;       // reintegration_step: case, step, due
  std::optional<FoundTable> applicants;  // applicant: stage, erase_after
  std::optional<FoundTable> vacancies;   // vacancy: state, opened
};

constexpr std::int32_t kApplicantRetentionDays = 28;

class Derivation {
 public:
  explicit Derivation(WriteTransaction& transaction) : transaction_(transaction) {
    const std::vector<Table>& tables = transaction.catalogue().tables;
    tables_.cases = table_having_columns(tables, "absence_case", {"employee", "started", "state"});
    tables_.steps = table_having_columns(tables, "reintegration_step", {"case", "step", "due"});
    tables_.applicants = table_having_columns(tables, "applicant", {"stage", "erase_after"});
    tables_.vacancies = table_having_columns(tables, "vacancy", {"state", "opened"});
  }

  void run() {
    if (!tables_.cases && !tables_.applicants && !tables_.vacancies) return;
    for (const TableRowId& touched : transaction_.touched_rows()) {
      std::optional<Row> row;
      if (tables_.cases && touched.table == tables_.cases->number) {
        // A touched row may have been deleted since; get_row then gives nothing and no rule runs
        // for it.
        if ((row = transaction_.get_row(touched.table, touched.id))) derive_case(*row);
      } else if (tables_.applicants && touched.table == tables_.applicants->number) {
        if ((row = transaction_.get_row(touched.table, touched.id))) derive_applicant(*row);
      } else if (tables_.vacancies && touched.table == tables_.vacancies->number) {
        if ((row = transaction_.get_row(touched.table, touched.id))) derive_vacancy(*row);
      }
    }
  }

 private:
  // Worked out once per Derivation, so that all rows of one commit get the same date.
  std::int32_t today() {
    if (!today_) today_ = today_of(transaction_);
    return *today_;
  }

  void derive_case(const Row& row) {
    const FoundTable& cases = *tables_.cases;
    if (!committed_) committed_.emplace(transaction_.committed_view());
    // Asked of the committed view because the transaction itself already holds the row, and so
    // cannot tell a new case from an edited one.
    const bool is_new = !committed_->get_row(cases.number, row.id);
    const auto* started = cell(cases.table, row, "started").get_if<Value::Date>();
    if (is_new && tables_.steps && started != nullptr) {
      const FoundTable& steps = *tables_.steps;
      // A case started on day 20000 gets its first step due on day 20042 (6 weeks) and its last on
      // day 20728 (104 weeks).
      for (const ReintegrationDeadline& deadline : reintegration_schedule) {
        add_row(transaction_, steps.number,
                make_row(steps.table, {{"case", Value::Reference{row.id}},
                                       {"step", enum_value(steps.table, "step", deadline.step)},
                                       {"due", Value::Date{add_to_date(started->day, deadline.weeks, TimeUnit::Week)}}}));
      }
    }
    // Only an empty cell is filled, so a recovery date typed in by hand stands.
    if (is_choice(cases.table, row.values, "state", "recovered") && cell(cases.table, row, "recovered_on").is_null())
      set_row_column(transaction_, cases, row.id, "recovered_on", Value::Date{today()});

    // `row` was read before the write above and still shows the old cell. Reading again lets a
    // date set just now end the absence in the same commit.
    std::optional<Row> now = transaction_.get_row(cases.number, row.id);
    if (!now) return;
    const auto* recovered_on = cell(cases.table, *now, "recovered_on").get_if<Value::Date>();
    const auto* absence_ref = cell(cases.table, *now, "absence").get_if<Value::Reference>();
    if (recovered_on == nullptr || absence_ref == nullptr) return;
    auto absences = table_having_columns(transaction_.catalogue().tables, "absence", {"to"});
    if (!absences) return;
    std::optional<Row> absence = transaction_.get_row(absences->number, absence_ref->id);
    // An absence that has an end already keeps it, even when that differs from the recovery date.
    if (absence && cell(absences->table, *absence, "to").is_null())
      set_row_column(transaction_, *absences, absence->id, "to", Value::Date{recovered_on->day});
  }

  void derive_applicant(const Row& row) {
    const FoundTable& applicants = *tables_.applicants;
    // Takes any version of the row, so that the current and the committed one are judged by the
    // same test.
    auto closed = [&applicants](const Row& version) {
      return is_choice(applicants.table, version.values, "stage", "refused") ||
             is_choice(applicants.table, version.values, "stage", "withdrawn");
    };
    if (closed(row)) {
      // Closed on day 20000, an applicant gets day 20028. A later move from refused to withdrawn
      // keeps that first date, since the cell is no longer empty.
      if (cell(applicants.table, row, "erase_after").is_null())
        set_row_column(transaction_, applicants, row.id, "erase_after",
                       Value::Date{add_to_date(today(), kApplicantRetentionDays, TimeUnit::Day)});
      return;
    }
    // Taken back into the process: the retention that the closing started ends with it,
    // or the applicant would be erased, CV and all, while still being considered.
    if (!committed_) committed_.emplace(transaction_.committed_view());
    // Only a move out of a closed stage empties the cell: a date entered on an applicant who was
    // not closed before stays.
    std::optional<Row> before = committed_->get_row(applicants.number, row.id);
    if (before && closed(*before)) set_row_column(transaction_, applicants, row.id, "erase_after", Value());
  }

  void derive_vacancy(const Row& row) {
    const FoundTable& vacancies = *tables_.vacancies;
    // A vacancy that is opened again keeps its first date.
    if (is_choice(vacancies.table, row.values, "state", "open") && cell(vacancies.table, row, "opened").is_null())
      set_row_column(transaction_, vacancies, row.id, "opened", Value::Date{today()});
  }

  WriteTransaction& transaction_;
  HrTables tables_;
  std::optional<std::int32_t> today_;
  std::optional<ReadTransaction> committed_;
};

}  // namespace

std::expected<void, EngineError> hr_derive_on_commit(WriteTransaction& transaction) {
  Derivation(transaction).run();
  return {};
}

}  // namespace tarnivel
