/*
 * Keeps memberships, collection batches and contribution runs in step with the rows a transaction
 * touched, just before it commits. The hook collects the touched rows once and hands them to three
 * passes in a fixed order, and the first refusal ends it with an error. The collection and run
 * passes compare the current row with the one at the snapshot, because a row may have left a batch
 * or run as well as entered one. Payments carry their collection item as source, and a later
 * rejection follows that link to find what it has to reverse. The passes write through the same
 * transaction, so their results commit or fail with the change that caused them.
 */
#include "logic/marketing/membership_hook.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_payments.h"
#include "logic/common/row_filters.h"
#include "logic/common/row_folds.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Whole years from the birth day to the day; a birthday on 29 February is reached on
// 1 March in common years.
std::int64_t age_on(std::int32_t birth, std::int32_t day) {
  const CivilDate born = civil_from_day(birth);
  const CivilDate on = civil_from_day(day);
  std::int64_t age = static_cast<std::int64_t>(on.year) - born.year;
  // Takes a year off while the birthday is still to come. Born 15 June 2010, on 14 June 2024: 2024
  // - 2010 = 14, less one is 13; on 15 June the result is 14.
  if (on.month < born.month || (on.month == born.month && on.day < born.day)) --age;
  return age;
}

// A bank payment of the collection against the document, its source the collection item.
void add_collection_payment(WriteTransaction& transaction, const Value::AnyReference& document, i128 amount,
                            std::int32_t date, const Value::AnyReference& item) {
  // Both collecting and reversing go through here, the reversal with a negative amount. The item
  // must be stored as the source, since booked_through_item adds up the payments by that cell and
  // would otherwise find nothing to book back.
  auto payments = transaction.table_by_name("payment");
  auto documents = transaction.table_by_name("sales_document");
  if (!payments || !documents) return;
  add_row(transaction, payments->number,
          make_row(payments->table, {{"document", document},
                                     {"date", Value::Date{date}},
                                     {"amount", Value::Amount{amount}},
                                     {"kind", enum_value(payments->table, "kind", "bank")},
                                     {"source", item}}));
}

// What the payments of the collection item hold, per document they were booked on; none
// when a sum leaves the range.
std::optional<std::map<std::pair<std::uint32_t, std::uint64_t>, i128>> booked_through_item(
    const WriteTransaction& transaction, const FoundTable& items, std::uint64_t item) {
  // The key is the table number and row id of the document paid. An empty map means that nothing
  // was booked, also when there is no payment table; an empty optional is kept for a sum that
  // overflows, so callers must tell the two apart.
  std::map<std::pair<std::uint32_t, std::uint64_t>, i128> booked;
  auto payments = transaction.table_by_name("payment");
  if (!payments) return booked;
  const Value source = Value::AnyReference{items.number, item};
  std::vector<std::uint64_t> ids;
  // The index spares a read of the whole payment table; without it the scan compares the same cell
  // and finds the same payments.
  if (has_index_on(payments->table, "source", "source")) {
    const std::array<Value, 1> key{clone_value(source)};
    ids = ids_by_index(transaction, *payments, "source", key);
  } else {
    for (const Row& payment : transaction.rows_of_table(payments->number))
      if (cell(payments->table, payment, "source") == source) ids.push_back(payment.id);
  }
  for (std::uint64_t id : ids) {
    std::optional<Row> payment = transaction.get_row(payments->number, id);
    // The row is read again and its source compared once more, so an id whose payment is gone or
    // belongs to another source adds nothing to the sum.
    if (!payment || cell(payments->table, *payment, "source") != source) continue;
    const auto* document = cell(payments->table, *payment, "document").get_if<Value::AnyReference>();
    if (document == nullptr) continue;
    // A document seen for the first time starts at 0. Collections and reversals cancel out here:
    // 5000 booked and -5000 booked back leave a net of 0, which derive_collections then passes
    // over.
    i128& net = booked[{document->table, document->id}];
    const std::optional<i128> sum = checked_add(net, cell_decimal(cell(payments->table, *payment, "amount")));
    if (!sum) return std::nullopt;
    net = *sum;
  }
  return booked;
}

// Goes through the touched memberships only, so changing a type's ages or a member's birth date
// does not check existing memberships again. A membership whose type, member or validity cannot be
// read is passed over, not refused.
std::optional<EngineError> check_memberships(WriteTransaction& transaction, const TouchedRows& touched) {
  auto memberships = table_having_columns(transaction.catalogue().tables, "membership", {"member", "type", "valid"});
  auto types = transaction.table_by_name("member_type");
  auto relations = transaction.table_by_name("relation");
  if (!memberships || !types || !relations) return std::nullopt;
  const Table& table = memberships->table;
  for (const TableRowId& pair : touched) {
    if (pair.table != memberships->number) continue;
    std::optional<Row> membership = transaction.get_row(pair.table, pair.id);
    // A touched row may have been deleted in this transaction; there is nothing left to check
    // then.
    if (!membership) continue;
    auto type_id = reference_id(cell(table, *membership, "type"));
    auto member_id = reference_id(cell(table, *membership, "member"));
    const auto* valid = cell(table, *membership, "valid").get_if<Value::Validity>();
    if (!type_id || !member_id || valid == nullptr) continue;
    std::optional<Row> type = transaction.get_row(types->number, *type_id);
    std::optional<Row> member = transaction.get_row(relations->number, *member_id);
    if (!type || !member) continue;
    // Age and `since` both go by the first day of the membership, not by the day of the commit.
    const std::int32_t start = valid->from;

    if (const auto* birth = cell(relations->table, *member, "birth_date").get_if<Value::Date>()) {
      const std::int64_t age = age_on(birth->day, start);
      const auto* from = cell(types->table, *type, "age_from").get_if<Value::Integer>();
      const auto* to = cell(types->table, *type, "age_to").get_if<Value::Integer>();
      // Both limits are inclusive, and a limit that holds no Integer leaves its side open. With
      // ages 18 to 64, a member aged 64 on the first day passes and one aged 65 is refused. A
      // member without a birth date skips the check altogether.
      if ((from != nullptr && from->value > age) || (to != nullptr && to->value < age))
        return invalid_cell(*memberships, membership->id, "type",
                            "the member is " + std::to_string(age) + " on " + format_date(start) +
                                ", outside the type's ages");
    }

    // An existing `since` is kept, so a renewal does not move the day a member joined. The column
    // is tested first because the relation table may lack it.
    if (is_choice(table, membership->values, "state", "active") && has_column(relations->table, "since") &&
        cell(relations->table, *member, "since").is_null())
      set_row_column(transaction, *relations, member->id, "since", Value::Date{start});
  }
  return std::nullopt;
}

// Works in two stages: the loop over the items books reversals and gathers the batches concerned,
// then the totals are written once per batch, however many of its items were touched.
std::optional<EngineError> derive_collections(WriteTransaction& transaction, const TouchedRows& touched) {
  const auto& tables = transaction.catalogue().tables;
  auto batches = table_having_columns(tables, "collection_batch", {"total"});
  auto items = table_having_columns(tables, "collection_item", {"batch", "amount", "state", "invoice"});
  if (!batches || !items) return std::nullopt;
  const Table& item_table = items->table;

  std::optional<std::int32_t> today;
  // A set, so that a batch with a hundred touched items is added up once.
  std::set<std::uint64_t> batch_ids;
  bool reversed = false;
  for (const TableRowId& pair : touched) {
    if (pair.table != items->number) continue;
    std::optional<Row> current = transaction.get_row(pair.table, pair.id);
    std::optional<Row> committed = transaction.read_row_at_snapshot(pair.table, pair.id);
    // An item moved from batch 4 to batch 7 puts both in the set: 4 from the snapshot and 7 from
    // the current row. A new item has no snapshot row and a deleted one no current row, so each
    // gives one batch at most.
    for (const std::optional<Row>* version : {&current, &committed})
      if (*version)
        if (auto batch = reference_id(cell(item_table, **version, "batch"))) batch_ids.insert(*batch);
    // From here on it is about a change of state, which needs both versions. New and deleted items
    // count for their batch totals but book nothing.
    if (!current || !committed) continue;
    // Only an item that was collected at the snapshot can be reversed; a pending item that is
    // rejected was never booked by its collection.
    if (!is_choice(item_table, committed->values, "state", "collected")) continue;
    // A collected item has been booked: the client may reject it, which books it back,
    // but not set it pending again, which would put it in the next file and book it twice.
    if (transaction.context().origin == Origin::Client &&
        !is_choice(item_table, current->values, "state", "collected") &&
        !is_choice(item_table, current->values, "state", "rejected"))
      return invalid_cell(*items, pair.id, "state", "a collected item can only be rejected");
    if (!is_choice(item_table, current->values, "state", "rejected")) continue;

    // Read once, on the first rejection, so that the reversals of one commit share the same day.
    if (!today) today = today_of(transaction);
    // The later day wins: for a batch dated 10 May, a rejection on 7 May is booked on 10 May and
    // one on 12 May on 12 May. Without a batch or a batch date it is today.
    std::int32_t date = *today;
    if (auto batch_id = reference_id(cell(item_table, *current, "batch")))
      if (std::optional<Row> batch = transaction.get_row(batches->number, *batch_id))
        if (const auto* batch_date = cell(batches->table, *batch, "date").get_if<Value::Date>())
          date = std::max(batch_date->day, *today);
    // The rejection books back what the collection booked, on the invoice it was booked
    // on: not the item's amount, which may have been edited since, and nothing when an
    // earlier rejection booked it back already.
    auto booked = booked_through_item(transaction, *items, pair.id);
    if (!booked) return invalid_cell(*items, pair.id, "amount", "too large");
    for (const auto& [document, net] : *booked) {
      // Documents with nothing left to book back are skipped, which keeps a repeated rejection
      // from adding a second reversal.
      if (net <= 0) continue;
      add_collection_payment(transaction, Value::AnyReference{document.first, document.second}, -net, date,
                             Value::AnyReference{items->number, pair.id});
      // Remembered here and acted on after the loop, so that one posting pass handles the
      // reversals of all items together.
      reversed = true;
    }
  }

  // Runs after the items have been checked, so a refused change of state returns before any total
  // is written.
  for (std::uint64_t batch : batch_ids) {
    const std::array<Value, 1> key{Value::Reference{batch}};
    const std::vector<std::uint64_t> ids = ids_by_index(transaction, *items, "batch", key);
    const std::optional<i128> total = sum_amount_by_ids(transaction, *items, ids, 0);
    if (!total) return invalid_cell(*batches, batch, "total", "too large");
    set_row_column(transaction, *batches, batch, "total", Value::Amount{*total});
  }

  // Posting has to follow the adding of the payments, as it works on what the transaction holds by
  // then. Its error is passed on and refuses the commit.
  if (reversed) {
    auto posted = post_documents_and_payments(transaction);
    if (!posted) return std::move(posted.error());
  }
  return std::nullopt;
}

// Adds each total up from the run's documents instead of applying differences, so the result does
// not depend on what the cell held before.
std::optional<EngineError> derive_run_totals(WriteTransaction& transaction, const TouchedRows& touched) {
  const auto& tables = transaction.catalogue().tables;
  auto runs = table_having_columns(tables, "contribution_run", {"total"});
  auto documents = table_having_columns(tables, "sales_document", {"contribution_run", "gross"});
  if (!runs || !documents) return std::nullopt;
  // Only a run that exists gets a total: without runs, the documents need not be read.
  if (!table_holds_rows(transaction, runs->number)) return std::nullopt;
  // The run a document is in now and the run it was in before the transaction both
  // change: a document deleted or moved to another run leaves the total of its old one.
  std::set<std::uint64_t> run_ids;
  for (const TableRowId& pair : touched) {
    if (pair.table != documents->number) continue;
    for (const std::optional<Row>& version :
         {transaction.get_row(pair.table, pair.id), transaction.read_row_at_snapshot(pair.table, pair.id)})
      if (version)
        if (auto run = reference_id(cell(documents->table, *version, "contribution_run"))) run_ids.insert(*run);
  }
  // Looked up once, as the answer is the same for every run in the loop.
  const bool indexed = has_index_on(documents->table, "contribution_run", "contribution_run");
  for (std::uint64_t run : run_ids) {
    // A document may still name a run that was deleted, and there is no row then to write a total
    // to.
    if (!transaction.get_row(runs->number, run)) continue;
    const Value in_run = Value::Reference{run};
    std::vector<std::uint64_t> ids;
    if (indexed) {
      const std::array<Value, 1> key{in_run};
      ids = ids_by_index(transaction, *documents, "contribution_run", key);
    } else {
      for (const Row& document : transaction.rows_of_table(documents->number))
        if (cell(documents->table, document, "contribution_run") == in_run) ids.push_back(document.id);
    }
    // An overflow empties the optional, and the test of `total` in the loop keeps it empty for the
    // remaining documents. A run whose last document has left keeps the starting value and gets a
    // total of 0.
    std::optional<i128> total = 0;
    for (std::uint64_t id : ids)
      if (std::optional<Row> document = transaction.get_row(documents->number, id); document && total)
        total = checked_add(*total, cell_decimal(cell(documents->table, *document, "gross")));
    if (!total) return invalid_cell(*runs, run, "total", "too large");
    set_row_column(transaction, *runs, run, "total", Value::Amount{*total});
  }
  return std::nullopt;
}

}  // namespace

int period_months(std::string_view word) {
  if (word == "month" || word == "monthly") return 1;
  if (word == "quarter" || word == "quarterly") return 3;
  if (word == "half_year" || word == "half_yearly") return 6;
  // An empty word ends here too: renew passes one when the type's period cannot be read, and the
  // membership then runs a year.
  return 12;
}

void record_collection_payment(WriteTransaction& transaction, const Row& item, const FoundTable& items, i128 amount,
                               std::int32_t date) {
  auto documents = transaction.table_by_name("sales_document");
  if (!documents) return;
  auto invoice = reference_id(cell(items.table, item, "invoice"));
  if (!invoice) return;
  // A Reference holds just a row id, while the payment's `document` and `source` can point into
  // different tables, so the table number goes along with each id.
  add_collection_payment(transaction, Value::AnyReference{documents->number, *invoice}, amount, date,
                         Value::AnyReference{items.number, item.id});
}

std::expected<void, EngineError> membership_derive_on_commit(WriteTransaction& transaction) {
  // Taken before the passes run, so that all three start from the same rows.
  const TouchedRows touched = transaction.touched_rows();
  if (auto refused = check_memberships(transaction, touched)) return std::unexpected(std::move(*refused));
  // Comes before the run totals because its posting pass works on sales documents, and the totals
  // are read from those.
  if (auto refused = derive_collections(transaction, touched)) return std::unexpected(std::move(*refused));
  if (auto refused = derive_run_totals(transaction, touched)) return std::unexpected(std::move(*refused));
  return {};
}

}  // namespace tarnivel
