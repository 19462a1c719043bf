/*
 * Turns the open invoices of a contribution run into direct debits through three actions that are
 * connected by stored rows. The first creates a draft batch with a pending item per qualifying
 * invoice, the second renders the pending items as an XML file attached to the batch, and the
 * third marks pending items collected and records their payments. The `state` of an item steers
 * the flow: pending items are sent and booked, and pending or collected ones keep their invoice
 * out of a new batch. Amounts and invoices can change between the actions, so sending and
 * processing each weigh the items against the open amounts before they write.
 */
#include "logic/marketing/membership_collections.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/generated_files.h"
#include "logic/core/lookups.h"
#include "logic/marketing/membership_contributions.h"
#include "logic/marketing/membership_hook.h"
#include "logic/common/numbering.h"
#include "logic/marketing/sepa_direct_debit.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The most one SEPA debit may be, in hundredths.
constexpr i128 kMostDebited = 99'999'999'999;

// What a client's latest collection item carried.
struct Mandate {
  // Both are kept as plain cell values, so they pass unchanged from the old item to the new one. A
  // null mandate is copied as null too, and is refused when the batch is sent.
  Value mandate;
  Value iban;
};


// Looks the items up through the index on `batch` instead of scanning the table. Callers that need
// a certain order must sort for themselves, as send_collection does.
std::vector<std::uint64_t> items_of_batch(const RowReader& source, const FoundTable& items, std::uint64_t batch) {
  const std::array<Value, 1> key{Value::Reference{batch}};
  return ids_by_index(source, items, "batch", key);
}

// The first of the pending items, in their order, that debits more than its invoice
// still has open, after the earlier of these items of the same invoice: refused 400
// "invalid" on `amount`, naming the item. The bank takes what the file says and the
// collection books it as paid, so more than is owed would overcharge the member and
// leave the invoice paid beyond its amount. Items without an invoice, or whose invoice
// is gone, are not weighed here.
std::optional<ApiError> debit_beyond_open(const RowReader& source, const FoundTable& items, const FoundTable& documents,
                                          std::span<const Row> pending) {
  std::map<std::uint64_t, i128> open;  // invoice -> what is left open for the items after
  for (const Row& item : pending) {
    auto invoice_id = reference_id(cell(items.table, item, "invoice"));
    if (!invoice_id) continue;
    auto left = open.find(*invoice_id);
    // The open amount is read once, at the first item of an invoice; later items of that invoice
    // are weighed against what the earlier ones left.
    if (left == open.end()) {
      std::optional<Row> invoice = source.get_row(documents.number, *invoice_id);
      if (!invoice) continue;
      left = open.emplace(*invoice_id, cell_decimal(cell(documents.table, *invoice, "open"))).first;
    }
    const i128 amount = cell_decimal(cell(items.table, item, "amount"));
    // With 50.00 open and two items of 30.00, the first leaves 20.00 and the second would leave
    // -10.00, so the second is refused and the message names 20.00 as open. A subtraction that
    // overflows is refused in the same way, and an invoice already below zero is reported as 0.00.
    const std::optional<i128> after = checked_sub(left->second, amount);
    if (!after || *after < 0)
      return set_error_column(make_invalid_error_from("collection item " + std::to_string(item.id) + " debits " +
                                                      format_decimal(amount, 2, 2) + ", more than the " +
                                                      format_decimal(std::max<i128>(left->second, 0), 2, 2) +
                                                      " its invoice has open"),
                              "amount");
    left->second = *after;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Row> pending_collection_items(const RowReader& source, const FoundTable& items,
                                          std::span<const std::uint64_t> ids) {
  std::vector<Row> pending;
  for (std::uint64_t id : ids) {
    std::optional<Row> item = source.get_row(items.number, id);
    if (item && is_choice(items.table, item->values, "state", "pending")) pending.push_back(std::move(*item));
  }
  return pending;
}

// Reads first and writes last: one scan of the existing items learns the mandates and the invoices
// under way, the run's invoices are matched against both, and only then are the batch and its
// items added. The reads therefore never meet the new rows.
std::expected<void, ApiError> collect(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  std::vector<FoundTable> found;
  for (std::string_view name :
       {"contribution_run", "collection_batch", "collection_item", "sales_document", "relation", "bank_account"}) {
    auto table = transaction.table_by_name(name);
    if (!table) return std::unexpected(missing());
    found.push_back(std::move(*table));
  }
  // The indexes follow the order of the names in the loop above, so a name added there must keep
  // them in step. The references are taken after the last push_back, because a growing vector
  // would leave earlier ones dangling.
  const FoundTable& runs = found[0];
  const FoundTable& batches = found[1];
  const FoundTable& items = found[2];
  const FoundTable& documents = found[3];
  const FoundTable& relations = found[4];
  const FoundTable& bank_accounts = found[5];

  std::optional<Row> run = transaction.get_row(runs.number, *call.row);
  if (!run) return std::unexpected(missing());
  const auto* run_date = cell(runs.table, *run, "date").get_if<Value::Date>();
  if (run_date == nullptr) return std::unexpected(missing());

  auto date_argument = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!date_argument) return std::unexpected(std::move(date_argument.error()));
  const std::int32_t collection_date =
      date_argument->is<Value::Date>() ? date_argument->get<Value::Date>().day : run_date->day;

  auto account_argument = read_id_argument(call.arguments, "bank_account");
  if (!account_argument) return std::unexpected(std::move(account_argument.error()));
  // An empty optional means that the argument was not given, and only then is an account searched
  // for.
  std::optional<std::uint64_t> bank_account = *account_argument;
  if (!bank_account) {
    for (const Row& account : transaction.rows_of_table(bank_accounts.number)) {
      // Only a stored false rules an account out; one with a null `active` can still be chosen.
      if (cell(bank_accounts.table, account, "active") == Value(Value::Boolean{false})) continue;
      bank_account = account.id;
      break;
    }
    if (!bank_account)
      return std::unexpected(
          set_error_column(make_invalid_error("no bank account to collect on"), "bank_account"));
  }

  std::map<std::uint64_t, Mandate> mandates;  // client -> its latest item's mandate and IBAN
  // The invoices that a pending or collected item carries are on their way already: a
  // second item would debit the member twice.
  std::set<std::uint64_t> being_collected;
  for (const Row& item : transaction.rows_of_table(items.number)) {
    auto invoice_id = reference_id(cell(items.table, item, "invoice"));
    if (!invoice_id) continue;
    // A rejected item does not block its invoice, so a later run can debit it again, while its
    // mandate is still picked up below.
    if (is_choice(items.table, item.values, "state", "pending") || is_choice(items.table, item.values, "state", "collected"))
      being_collected.insert(*invoice_id);
    std::optional<Row> invoice = transaction.get_row(documents.number, *invoice_id);
    if (!invoice) continue;
    auto client = reference_id(cell(documents.table, *invoice, "client"));
    if (!client) continue;
    // Each row overwrites the one before it for the same client, so the last item in table order
    // decides, whatever its state. Items whose invoice or client cannot be found contribute no
    // mandate.
    mandates[*client] = Mandate{clone_value(cell(items.table, item, "mandate")),
                                clone_value(cell(items.table, item, "iban"))};
  }

  // An item still to be written. It owns copies of the mandate cells, because several invoices of
  // one client may each need them.
  struct Noted {
    Mandate mandate;
    i128 open = 0;
    std::uint64_t invoice = 0;
  };
  std::vector<Noted> noted;
  boost::json::array without_mandate;
  for (const Row& invoice : invoices_of_run(transaction, run->id, run_date->day)) {
    const i128 open = cell_decimal(cell(documents.table, invoice, "open"));
    auto client = reference_id(cell(documents.table, invoice, "client"));
    // Paid and overpaid invoices have nothing to debit; a zero or negative item would also be
    // refused when the batch is sent.
    if (!client || open <= 0) continue;
    std::optional<Row> relation = transaction.get_row(relations.number, *client);
    // Comparing with true means that a client whose `direct_debit` is null is treated as not
    // paying by direct debit.
    if (!relation || cell(relations.table, *relation, "direct_debit") != Value(Value::Boolean{true})) continue;
    if (being_collected.contains(invoice.id)) continue;
    auto known = mandates.find(*client);
    // Mandates are known only from earlier items, so a client without one cannot be debited here.
    // The invoice is reported to the caller instead of failing the whole run.
    if (known == mandates.end()) {
      without_mandate.push_back(boost::json::object{{"relation", *client}, {"invoice", invoice.id}});
      continue;
    }
    noted.push_back(Noted{Mandate{clone_value(known->second.mandate), clone_value(known->second.iban)}, open,
                          invoice.id});
  }
  // The answer is optional for the caller; when there is one, the list is set even if it is empty.
  if (call.answer != nullptr) (*call.answer)["without_mandate"] = std::move(without_mandate);

  // The batch is added before its items because each item refers to its id.
  const std::uint64_t batch =
      add_row(transaction, batches.number,
              make_row(batches.table, {{"date", Value::Date{collection_date}},
                                       {"bank_account", Value::Reference{*bank_account}},
                                       {"state", enum_value(batches.table, "state", "draft")}}));
  // The amount is the invoice's open amount at this moment and does not follow later payments,
  // which is why the later actions weigh it again. The cells are moved out, so `noted` must not be
  // used after this loop.
  for (Noted& item : noted)
    add_row(transaction, items.number,
            make_row(items.table, {{"batch", Value::Reference{batch}},
                                   {"invoice", Value::Reference{item.invoice}},
                                   {"mandate", std::move(item.mandate.mandate)},
                                   {"iban", std::move(item.mandate.iban)},
                                   {"amount", Value::Amount{item.open}},
                                   {"state", enum_value(items.table, "state", "pending")}}));
  return {};
}

// Every check comes before the file is attached, so a refused batch gets no file. Items keep their
// pending state, so the action can be repeated and `file` then takes the newer hash.
std::expected<void, ApiError> send_collection(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  std::vector<FoundTable> found;
  for (std::string_view name : {"collection_batch", "collection_item", "sales_document", "relation", "bank_account"}) {
    auto table = transaction.table_by_name(name);
    if (!table) return std::unexpected(missing());
    found.push_back(std::move(*table));
  }
  const FoundTable& batches = found[0];
  const FoundTable& items = found[1];
  const FoundTable& documents = found[2];
  const FoundTable& relations = found[3];
  const FoundTable& bank_accounts = found[4];

  std::optional<Row> batch = transaction.get_row(batches.number, *call.row);
  if (!batch) return std::unexpected(missing());
  std::optional<SettingsRow> settings = settings_row_of(transaction);
  if (!settings) return std::unexpected(missing());
  DirectDebitCreditor creditor;
  creditor.creditor_id = std::string(cell_text(cell(settings->table.table, settings->row, "creditor_id")));
  if (creditor.creditor_id.empty())
    return std::unexpected(
        set_error_column(make_invalid_error("the settings name no SEPA creditor identifier"), "creditor_id"));
  creditor.name = std::string(cell_text(cell(settings->table.table, settings->row, "name")));

  auto account_id = reference_id(cell(batches.table, *batch, "bank_account"));
  // A batch without an account reference and one whose account no longer exists both end in the
  // same 404.
  std::optional<Row> account = account_id ? transaction.get_row(bank_accounts.number, *account_id) : std::nullopt;
  if (!account) return std::unexpected(missing());
  creditor.iban = std::string(cell_text(cell(bank_accounts.table, *account, "iban")));
  creditor.bic = std::string(cell_text(cell(bank_accounts.table, *account, "bic")));
  const auto* date = cell(batches.table, *batch, "date").get_if<Value::Date>();
  if (date == nullptr) return std::unexpected(missing());

  const std::vector<std::uint64_t> ids = items_of_batch(transaction, items, batch->id);
  std::vector<Row> pending = pending_collection_items(transaction, items, ids);
  if (pending.empty()) return std::unexpected(state_conflict("empty"));
  // Fixes the order for the lines in the file and for debit_beyond_open. When two items share an
  // invoice, the one with the lower id is weighed first and the higher one is the one refused.
  std::stable_sort(pending.begin(), pending.end(), [](const Row& a, const Row& b) { return a.id < b.id; });

  std::vector<DirectDebitItem> lines;
  for (const Row& item : pending) {
    DirectDebitItem line;
    line.id = item.id;
    line.sequence = std::string(choose_sepa_sequence(items.table, item.values));
    line.amount = cell_decimal(cell(items.table, item, "amount"));
    // Any other kind of value leaves the mandate unset, which the check below turns into an error
    // naming the item.
    if (const auto* mandate = cell(items.table, item, "mandate").get_if<Value::SepaMandate>())
      line.mandate = mandate->mandate;
    line.debtor_iban = std::string(cell_text(cell(items.table, item, "iban")));
    if (auto invoice_id = reference_id(cell(items.table, item, "invoice")))
      if (std::optional<Row> invoice = transaction.get_row(documents.number, *invoice_id)) {
        line.remittance = serial_number_text(cell(documents.table, *invoice, "number")).value_or("");
        // The debtor's name is reached only through the invoice and its client, so an item without
        // either is refused below for naming no debtor.
        if (auto client = reference_id(cell(documents.table, *invoice, "client")))
          if (std::optional<Row> relation = transaction.get_row(relations.number, *client))
            line.debtor_name = std::string(cell_text(cell(relations.table, *relation, "name")));
      }
    // An invoice without a number still needs a remittance text: item 42 gets "ITEM-42".
    if (line.remittance.empty()) line.remittance = "ITEM-" + std::to_string(item.id);
    // A debit without its mandate or its debtor's name makes a file that every bank
    // refuses; better to say which item lacks what before anything is written.
    if (!line.mandate || line.mandate->reference.empty())
      return std::unexpected(set_error_column(
          make_invalid_error("collection item " + std::to_string(item.id) + " has no mandate"), "mandate"));
    if (line.debtor_name.empty())
      return std::unexpected(
          make_invalid_error("collection item " + std::to_string(item.id) + " names no debtor"));
    // A SEPA debit is of 0.01 up to 999,999,999.99 euro: a file with another amount is
    // refused by the bank, and a negative one is no debit at all.
    if (line.amount < 1 || line.amount > kMostDebited)
      return std::unexpected(set_error_column(
          make_invalid_error_from("collection item " + std::to_string(item.id) + " debits " +
                                  format_decimal(line.amount, 2, 2) + ", not 0.01 to 999999999.99"),
          "amount"));
    lines.push_back(std::move(line));
  }
  // Runs after the range check, so each amount is at least 0.01 here and what is left of an
  // invoice can only shrink from item to item.
  if (auto refused = debit_beyond_open(transaction, items, documents, pending)) return std::unexpected(std::move(*refused));

  // Microseconds become whole seconds: batch 12 sent at 1,700,000,000,000,000 gets
  // "COLL-12-1700000000". Sending the batch again in a later second gives a different identifier.
  const std::string message_id =
      "COLL-" + std::to_string(batch->id) + "-" + std::to_string(system_now_micros() / 1'000'000);
  const std::optional<std::string> xml =
      sepa_direct_debit_document(creditor, message_id, system_now_micros(), date->day, lines);
  if (!xml) return std::unexpected(set_error_column(make_invalid_error("too large"), "amount"));
  auto hash = attach_file_to_row(transaction, *xml, "incasso-" + format_date(date->day) + ".xml", "application/xml",
                                 AttachedTo{batches.number, batch->id});
  if (!hash) return std::unexpected(std::move(hash.error()));
  // The hash exists only once the file is attached, so the batch is updated last.
  set_row_column(transaction, batches, batch->id, "file", Value::Checked{*hash});
  return {};
}

std::expected<void, ApiError> process_collection(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto batches = transaction.table_by_name("collection_batch");
  auto items = transaction.table_by_name("collection_item");
  if (!batches || !items) return std::unexpected(missing());
  std::optional<Row> batch = transaction.get_row(batches->number, *call.row);
  if (!batch) return std::unexpected(missing());
  const auto* batch_date = cell(batches->table, *batch, "date").get_if<Value::Date>();
  const std::int32_t date = batch_date != nullptr ? batch_date->day : call.today;

  const std::vector<std::uint64_t> ids = items_of_batch(transaction, *items, batch->id);
  // All pending items are weighed together before the loop, so one item that debits too much
  // refuses the batch before any state changes. Without a sales document table there is nothing to
  // weigh against and the check is skipped.
  if (auto documents = transaction.table_by_name("sales_document"))
    if (auto refused = debit_beyond_open(transaction, *items, *documents, pending_collection_items(transaction, *items, ids)))
      return std::unexpected(std::move(*refused));

  bool rejected = false;
  for (std::uint64_t id : ids) {
    std::optional<Row> item = transaction.get_row(items->number, id);
    if (!item) continue;
    if (is_choice(items->table, item->values, "state", "rejected")) {
      rejected = true;
    } else if (is_choice(items->table, item->values, "state", "pending")) {
      // Leaving the pending state is what keeps a second run from booking the item again. `item`
      // is a copy read earlier, so the payment below is recorded from the row as it was before
      // this change.
      set_row_column(transaction, *items, id, "state", enum_value(items->table, "state", "collected"));
      record_collection_payment(transaction, *item, *items, cell_decimal(cell(items->table, *item, "amount")), date);
    }
  }
  // Set once after the loop, however many items were rejected. Without a rejected item this action
  // leaves the batch's state as it was.
  if (rejected)
    set_row_column(transaction, *batches, batch->id, "state", enum_value(batches->table, "state", "partly_rejected"));
  return {};
}

}  // namespace tarnivel
