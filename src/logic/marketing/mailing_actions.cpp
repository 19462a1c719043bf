/*
 * Carries out the row actions on mailings and subscriptions inside the caller's write transaction.
 * An action finds its table and, except in the import, its row, then writes cells and returns; the
 * commit hook in mailing_lists.cpp later completes or refuses what was written. Opting out and
 * subscribing again share one look-up and answer a conflict when the subscription already stands
 * as asked. The import works out the columns of a delimited file and checks each record against
 * the list and the blacklist before adding it.
 */
#include "logic/marketing/mailing_actions.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/delimited_import.h"
#include "logic/core/lookups.h"
#include "logic/marketing/mailing_lists.h"
#include "types/identifiers.h"

namespace tarnivel {
namespace {


// A Text of the argument when it is a JSON string, as it came; Null otherwise.
Value text_argument_cell(const boost::json::object& arguments, std::string_view name) {
  std::optional<std::string> text = text_argument(arguments, name);
  return text ? Value(Value::Text{std::move(*text)}) : Value();
}


struct Subscription {
  FoundTable table;
  Row row;
};
// Hands back the call's subscription together with its table, so that the caller can read and
// write cells by name. No row id, no table and a row that is gone all end in the same missing
// error.
std::expected<Subscription, ApiError> subscription_of(const ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto table = call.transaction.table_by_name("list_subscription");
  if (!table) return std::unexpected(missing());
  std::optional<Row> row = call.transaction.get_row(table->number, *call.row);
  if (!row) return std::unexpected(missing());
  return Subscription{std::move(*table), std::move(*row)};
}

// Where the address and the name stand in the file's records, and whether the first
// record is a header.
struct Layout {
  // Positions count from 0. An unset `name` means that the file has no name column, and the import
  // then leaves the name Null.
  std::size_t email = 0;
  std::optional<std::size_t> name;
  bool header = false;
};
// Only an email field makes the first record a header; a record with just a name field counts as
// data. A header "Name;E-mail" gives email 1 and name 0, while a file without a header gives email
// 0 and name 1.
Layout layout_of(const std::vector<DelimitedRecord>& records) {
  if (records.empty()) return Layout{0, 1, false};
  std::vector<std::string> fields;
  for (const std::string& field : records.front()) fields.push_back(lower_text(trim_white_space(field)));
  Layout layout;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i] == "email" || fields[i] == "e-mail") {
      layout.email = i;
      layout.header = true;
      break;
    }
  if (!layout.header) return Layout{0, 1, false};
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i] == "name" || fields[i] == "naam") {
      layout.name = i;
      break;
    }
  return layout;
}

}  // namespace

std::expected<void, ApiError> duplicate_mailing(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto mailings = transaction.table_by_name("mailing");
  if (!mailings) return std::unexpected(missing());
  std::optional<Row> mailing = transaction.get_row(mailings->number, *call.row);
  if (!mailing) return std::unexpected(missing());
  const Table& table = mailings->table;
  // Starts from a fresh row instead of the old one, so `sent` and the counters do not come along.
  // The draft state set below also keeps the hook from queueing traces for the copy.
  std::vector<Value> values = make_row(table, {});
  for (std::string_view column : {"subject", "preview", "from_name", "from_email", "reply_to", "list", "body", "notes"})
    set_cell(table, values, column, clone_value(cell(table, *mailing, column)));
  set_cell(table, values, "state", enum_value(table, "state", "draft"));
  add_row(transaction, mailings->number, std::move(values));
  return {};
}

std::expected<void, ApiError> unsubscribe(ActionCall& call) {
  auto subscription = subscription_of(call);
  if (!subscription) return std::unexpected(std::move(subscription.error()));
  // mark_opted_out overwrites the opt-out date, so a subscription that is already out must stop
  // here to keep its first one.
  if (cell(subscription->table.table, subscription->row, "opted_out") == kTrue)
    return std::unexpected(state_conflict("opted_out"));
  mark_opted_out(call.transaction, subscription->table, subscription->row.id, system_now_micros(),
                 text_argument_cell(call.arguments, "reason"));
  return {};
}

std::expected<void, ApiError> resubscribe(ActionCall& call) {
  auto subscription = subscription_of(call);
  if (!subscription) return std::unexpected(std::move(subscription.error()));
  const Table& table = subscription->table.table;
  if (cell(table, subscription->row, "opted_out") != kTrue) return std::unexpected(state_conflict("subscribed"));
  // The old opt-out date and reason are still in these values; the hook clears both at commit
  // because `opted_out` is false by then. It also refuses the commit when the address is on the
  // blacklist.
  std::vector<Value> values = subscription->row.values;
  set_cell(table, values, "opted_out", Value::Boolean{false});
  set_cell(table, values, "consent", enum_value(table, "consent", "explicit"));
  set_cell(table, values, "consent_on", Value::Timestamp{system_now_micros()});
  set_cell(table, values, "consent_source", text_argument_cell(call.arguments, "source"));
  write_row_if_changed(call.transaction, subscription->table, subscription->row.id, std::move(values));
  return {};
}

std::expected<void, ApiError> import_subscribers(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto subscriptions = transaction.table_by_name("list_subscription");
  if (!subscriptions) return std::unexpected(missing());
  const std::uint64_t list = *call.row;
  auto text = read_upload_argument(call, "file");
  if (!text) return std::unexpected(std::move(text.error()));

  const std::vector<DelimitedRecord> records = read_delimited_records(*text);
  const Layout layout = layout_of(records);
  const Value source = text_argument_cell(call.arguments, "source");
  const std::int64_t now = system_now_micros();
  const Table& table = subscriptions->table;

  const std::array<Value, 1> key{Value::Reference{list}};
  // The key holds the list alone, so opted-out subscriptions are found too. An import therefore
  // does not subscribe an address again that has left the list.
  const std::vector<std::uint64_t> existing = ids_by_index(transaction, *subscriptions, "key", key);
  std::set<std::string> known;
  for (std::string& address : subscription_email(transaction, *subscriptions, existing)) known.insert(std::move(address));

  bool added = false;
  for (std::size_t r = layout.header ? 1 : 0; r < records.size(); ++r) {
    const DelimitedRecord& record = records[r];
    // A record may have fewer fields than the header: with the address at position 2, a record of
    // two fields is skipped.
    if (layout.email >= record.size()) continue;
    Value email = parse_import_field(table, "email", record[layout.email]);
    if (email.is_null()) continue;
    std::string address = address_of(email);
    // Covers the addresses already on the list and those met earlier in the file, so of two
    // records with one address the first supplies the name.
    if (!known.insert(address).second) continue;
    // A subscribed address on the blacklist makes the hook refuse the whole commit, so such a
    // record is dropped here and the others can go through.
    if (is_blacklisted(transaction, address)) continue;
    Value name;
    if (layout.name && *layout.name < record.size()) {
      const std::string_view trimmed = trim_white_space(record[*layout.name]);
      if (!trimmed.empty()) name = Value::Text{std::string(trimmed)};
    }
    add_row(transaction, subscriptions->number,
            make_row(table, {{"list", Value::Reference{list}},
                             {"email", std::move(email)},
                             {"name", std::move(name)},
                             {"consent", enum_value(table, "consent", "imported")},
                             {"consent_on", Value::Timestamp{now}},
                             {"consent_source", clone_value(source)}}));
    added = true;
  }
  // Adding nothing is an error only for a file of nothing but white space. A file whose addresses
  // are all known already succeeds without a change.
  if (!added && trim_white_space(*text).empty())
    return std::unexpected(set_error_column(make_invalid_error("an empty file"), "file"));
  return {};
}

}  // namespace tarnivel
