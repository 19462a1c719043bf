/*
 * Keeps subscriptions, the blacklist, mailings and delivery traces in step when a transaction
 * commits, and holds the address comparisons that the actions use too. The hook goes over the
 * touched rows three times: for new blacklist rows, for subscriptions, and for mailings and traces
 * together; after that it recounts the mailings whose traces were touched. It tells a change from
 * a standing state by comparing the transaction's row with the row at its snapshot. The order
 * matters, because later steps read what earlier ones wrote in the same transaction.
 */
#include "logic/marketing/mailing_lists.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"

namespace tarnivel {
namespace {


struct MailingTables {
  FoundTable subscriptions, blacklist, mailings, traces;
};

// All four tables must be there with the listed columns; when one falls short the result is empty
// and the hook does nothing at all, rather than keep up only part of the rules.
std::optional<MailingTables> mailing_tables(const std::vector<Table>& tables) {
  auto subscriptions = table_having_columns(tables, "list_subscription", {"list", "email", "opted_out", "consent_on"});
  auto blacklist = table_having_columns(tables, "blacklist", {"email"});
  auto mailings = table_having_columns(tables, "mailing", {"list", "state"});
  auto traces = table_having_columns(tables, "mailing_trace", {"mailing", "state"});
  if (!subscriptions || !blacklist || !mailings || !traces) return std::nullopt;
  return MailingTables{std::move(*subscriptions), std::move(*blacklist), std::move(*mailings), std::move(*traces)};
}

std::vector<std::uint64_t> traces_of(const RowReader& source, const FoundTable& traces, std::uint64_t mailing) {
  const std::array<Value, 1> key{Value::Reference{mailing}};
  return ids_by_index(source, traces, "mailing", key);
}

// Collects the ids first and writes afterwards, so no subscription changes while the rows are
// being gone through.
void opt_out_blacklisted(WriteTransaction& transaction, const MailingTables& tables, const Row& entry,
                         std::int64_t now) {
  const std::string address = address_of(cell(tables.blacklist.table, entry, "email"));
  const Value reason = clone_value(cell(tables.blacklist.table, entry, "reason"));
  const Table& subscriptions = tables.subscriptions.table;
  // Leaves out subscriptions that are out already, so their own opt-out date and reason survive a
  // later blacklist entry. The address is compared again here, which the full read below depends
  // on.
  auto holds = [&](const Row& subscription) {
    return address_of(cell(subscriptions, subscription, "email")) == address &&
           !is_true(cell(subscriptions, subscription, "opted_out"));
  };
  std::vector<std::uint64_t> ids;
  // The address's subscriptions are found per list through the (list, email) key, so an
  // entry costs a look-up per list instead of a read of every subscription.
  auto lists = transaction.table_by_name("mailing_list");
  if (lists && has_index_on(subscriptions, "key", {"list", "email"})) {
    for (const Row& list : transaction.rows_of_table(lists->number)) {
      const std::array<Value, 2> key{Value::Reference{list.id}, Value::Checked{address}};
      for (std::uint64_t id : ids_by_index(transaction, tables.subscriptions, "key", key))
        if (std::optional<Row> subscription = transaction.get_row(tables.subscriptions.number, id);
            subscription && holds(*subscription))
          ids.push_back(id);
    }
  } else {
    for (const Row& subscription : transaction.rows_of_table(tables.subscriptions.number))
      if (holds(subscription)) ids.push_back(subscription.id);
  }
  for (std::uint64_t id : ids) mark_opted_out(transaction, tables.subscriptions, id, now, reason);
}

// Completes one touched subscription, or returns the error that makes the hook refuse the commit.
// On a refusal nothing has been written for this row.
std::optional<EngineError> derive_subscription(WriteTransaction& transaction, const FoundTable& subscriptions,
                                               const Row& current, std::int64_t now) {
  const Table& table = subscriptions.table;
  std::vector<Value> values = current.values;
  if (cell(table, values, "consent_on").is_null()) set_cell(table, values, "consent_on", Value::Timestamp{now});
  if (is_true(cell(table, values, "opted_out"))) {
    // The snapshot shows whether the subscription was out before this transaction. Only a row that
    // turns out now gets a date, and a date that is already filled, such as the one from
    // mark_opted_out, is kept.
    std::optional<Row> committed = transaction.read_row_at_snapshot(subscriptions.number, current.id);
    const bool was_out = committed && is_true(cell(table, *committed, "opted_out"));
    if (!was_out && cell(table, values, "opted_out_on").is_null())
      set_cell(table, values, "opted_out_on", Value::Timestamp{now});
  } else {
    // Applies to any touched subscription that is not out, so even an edit of its name is refused
    // while the address is on the blacklist.
    if (is_blacklisted(transaction, address_of(cell(table, values, "email"))))
      return invalid_cell(subscriptions, current.id, "email", "the address is on the blacklist");
    set_cell(table, values, "opted_out_on", Value());
    set_cell(table, values, "opt_out_reason", Value());
  }
  write_row_if_changed(transaction, subscriptions, current.id, std::move(values));
  return std::nullopt;
}

// Turns a mailing that enters sending into queued traces. It returns without a change when the
// state is not sending, the mailing has traces or no list is set.
void queue_mailing(WriteTransaction& transaction, const MailingTables& tables, const Row& mailing, std::int64_t now) {
  const Table& table = tables.mailings.table;
  if (!is_choice(table, mailing.values, "state", "sending")) return;
  std::optional<Row> committed = transaction.read_row_at_snapshot(tables.mailings.number, mailing.id);
  // The mailing was sending before this transaction, so this is a later edit and not the start.
  if (committed && is_choice(table, committed->values, "state", "sending")) return;
  // Guards against a second round: a mailing that goes from sending back to draft and then to
  // sending again still has its traces, and nobody is queued twice.
  if (!traces_of(transaction, tables.traces, mailing.id).empty()) return;
  auto list = reference_id(cell(table, mailing, "list"));
  if (!list) return;

  const Table& subscriptions = tables.subscriptions.table;
  const std::array<Value, 1> key{Value::Reference{*list}};
  std::vector<Row> members;
  for (std::uint64_t id : ids_by_index(transaction, tables.subscriptions, "key", key))
    if (std::optional<Row> row = transaction.get_row(tables.subscriptions.number, id)) members.push_back(std::move(*row));
  // Sorting by id decides which subscription stands for a repeated address: if 5 and 9 differ only
  // in the case of their address, 5 gets the trace and 9 is passed over.
  std::stable_sort(members.begin(), members.end(), [](const Row& a, const Row& b) { return a.id < b.id; });

  const Table& traces = tables.traces.table;
  std::set<std::string> addresses;
  for (const Row& subscription : members) {
    if (is_true(cell(subscriptions, subscription, "opted_out"))) continue;
    const std::string address = address_of(cell(subscriptions, subscription, "email"));
    if (!addresses.insert(address).second) continue;
    if (is_blacklisted(transaction, address)) continue;
    add_row(transaction, tables.traces.number,
            make_row(traces, {{"mailing", Value::Reference{mailing.id}},
                              {"subscription", Value::Reference{subscription.id}},
                              {"email", clone_value(cell(subscriptions, subscription, "email"))},
                              {"state", enum_value(traces, "state", "queued")}}));
  }

  std::optional<Row> current = transaction.get_row(tables.mailings.number, mailing.id);
  if (!current) return;
  std::vector<Value> values = current->values;
  set_cell(table, values, "recipients", Value::Integer{static_cast<std::int64_t>(addresses.size())});
  // A `sent` that is already filled is kept.
  if (cell(table, values, "sent").is_null()) set_cell(table, values, "sent", Value::Timestamp{now});
  write_row_if_changed(transaction, tables.mailings, mailing.id, std::move(values));
}

// Counts from all traces of the mailing instead of adjusting the old totals, so the result does
// not depend on what the counters held before or on how many traces changed.
void recount(WriteTransaction& transaction, const MailingTables& tables, std::uint64_t mailing) {
  std::optional<Row> row = transaction.get_row(tables.mailings.number, mailing);
  if (!row) return;
  std::int64_t delivered = 0, opened = 0, clicked = 0, bounced = 0, unsubscribed = 0;
  for (std::uint64_t id : traces_of(transaction, tables.traces, mailing)) {
    std::optional<Row> trace = transaction.get_row(tables.traces.number, id);
    if (!trace) continue;
    // A trace holds only its latest state, so a later state also counts for the earlier ones it
    // implies. Traces in clicked, opened and bounced give delivered 2, opened 2, clicked 1 and
    // bounced 1. An unsubscribed trace counts as delivered but not as opened. States not named
    // here, such as queued or failed, add nothing.
    const std::string_view state = enum_choice_of(tables.traces.table, trace->values, "state").value_or("");
    if (state == "delivered") {
      ++delivered;
    } else if (state == "opened") {
      ++delivered, ++opened;
    } else if (state == "clicked") {
      ++delivered, ++opened, ++clicked;
    } else if (state == "bounced") {
      ++bounced;
    } else if (state == "unsubscribed") {
      ++delivered, ++unsubscribed;
    }
  }
  const Table& table = tables.mailings.table;
  std::vector<Value> values = row->values;
  set_cell(table, values, "delivered", Value::Integer{delivered});
  set_cell(table, values, "opened", Value::Integer{opened});
  set_cell(table, values, "clicked", Value::Integer{clicked});
  set_cell(table, values, "bounced", Value::Integer{bounced});
  set_cell(table, values, "unsubscribed", Value::Integer{unsubscribed});
  write_row_if_changed(transaction, tables.mailings, mailing, std::move(values));
}

}  // namespace

std::string address_of(const Value& email) { return lower_text(cell_text(email)); }

// Uses ICU's root locale, so the machine's own locale has no say: "I" becomes "i" even under
// Turkish settings, where it would otherwise become a dotless letter and addresses would stop
// matching.
std::string lower_text(std::string_view text) {
  if (text.empty()) return {};
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

// An id alone does not count as a hit: the row is read as well, and an id whose row is gone is
// passed over.
bool blacklist_holds(const RowReader& source, std::uint32_t blacklist, std::span<const std::uint64_t> ids) {
  for (std::uint64_t id : ids)
    if (source.get_row(blacklist, id)) return true;
  return false;
}

// The address goes into the index key as given, without lowering it here, so callers pass the
// result of address_of. The table is looked up in the catalogue on each call.
bool is_blacklisted(const RowSource& source, std::string_view address) {
  auto blacklist = table_having_columns(source.catalogue().tables, "blacklist", {"email"});
  if (!blacklist) return false;
  const std::array<Value, 1> key{Value::Checked{std::string(address)}};
  const std::vector<std::uint64_t> ids = ids_by_index(source, *blacklist, "email", key);
  return blacklist_holds(source, blacklist->number, ids);
}

// Ids whose row is gone are left out, so the result can be shorter than `ids` and its positions
// cannot be matched back to them.
std::vector<std::string> subscription_email(const RowReader& source, const FoundTable& subscriptions,
                                            std::span<const std::uint64_t> ids) {
  std::vector<std::string> emails;
  for (std::uint64_t id : ids)
    if (std::optional<Row> row = source.get_row(subscriptions.number, id))
      emails.push_back(address_of(cell(subscriptions.table, *row, "email")));
  return emails;
}

// Reads the row afresh, so cells written earlier in the transaction are kept. It replaces an
// existing opt-out date without looking, which is why its callers first check that the
// subscription is not out yet.
void mark_opted_out(WriteTransaction& transaction, const FoundTable& subscriptions, std::uint64_t id,
                    std::int64_t now, const Value& reason) {
  std::optional<Row> row = transaction.get_row(subscriptions.number, id);
  if (!row) return;
  const Table& table = subscriptions.table;
  std::vector<Value> values = row->values;
  set_cell(table, values, "opted_out", kTrue);
  set_cell(table, values, "opted_out_on", Value::Timestamp{now});
  if (!reason.is_null()) set_cell(table, values, "opt_out_reason", clone_value(reason));
  write_row_if_changed(transaction, subscriptions, id, std::move(values));
}

std::expected<void, EngineError> mailings_derive_on_commit(WriteTransaction& transaction) {
  std::optional<MailingTables> tables = mailing_tables(transaction.catalogue().tables);
  if (!tables) return {};
  // Read once and passed on, so that all rows stamped in this commit carry the same time.
  const std::int64_t now = now_value().get<Value::Timestamp>().micros;
  const TouchedRows touched = transaction.touched_rows();

  // Must come before the subscriptions. When one transaction both blacklists an address and edits
  // its subscription, the opt-out written here lets that subscription pass; in the other order it
  // would still be subscribed and the commit would be refused.
  for (const TableRowId& pair : touched) {
    if (pair.table != tables->blacklist.number) continue;
    // A row that exists at the snapshot is not new, so editing an old entry opts nobody out.
    if (transaction.read_row_at_snapshot(pair.table, pair.id)) continue;
    if (std::optional<Row> entry = transaction.get_row(pair.table, pair.id))
      opt_out_blacklisted(transaction, *tables, *entry, now);
  }

  // The first refused subscription ends the hook, and no mailing or trace is handled after it.
  for (const TableRowId& pair : touched) {
    if (pair.table != tables->subscriptions.number) continue;
    if (std::optional<Row> current = transaction.get_row(pair.table, pair.id))
      if (auto refused = derive_subscription(transaction, tables->subscriptions, *current, now))
        return std::unexpected(std::move(*refused));
  }

  // A set, so a mailing with many touched traces is counted once, after the loop has seen them
  // all.
  std::set<std::uint64_t> to_recount;
  const Table& traces = tables->traces.table;
  for (const TableRowId& pair : touched) {
    if (pair.table == tables->mailings.number) {
      if (std::optional<Row> mailing = transaction.get_row(pair.table, pair.id))
        queue_mailing(transaction, *tables, *mailing, now);
      continue;
    }
    if (pair.table != tables->traces.number) continue;
    std::optional<Row> current = transaction.get_row(pair.table, pair.id);
    std::optional<Row> committed = transaction.read_row_at_snapshot(pair.table, pair.id);
    // Both versions count: a trace moved from mailing 4 to mailing 7 changes the totals of both,
    // and a deleted trace names its mailing only in the snapshot's row.
    for (const std::optional<Row>* version : {&current, &committed})
      if (*version)
        if (auto mailing = reference_id(cell(traces, **version, "mailing"))) to_recount.insert(*mailing);
    if (!current || !is_choice(traces, current->values, "state", "unsubscribed")) continue;
    // Only the turn to unsubscribed opts out. Someone who subscribed again later is not put out
    // once more by another edit of the same old trace.
    if (committed && is_choice(traces, committed->values, "state", "unsubscribed")) continue;
    auto subscription_id = reference_id(cell(traces, *current, "subscription"));
    if (!subscription_id) continue;
    std::optional<Row> subscription = transaction.get_row(tables->subscriptions.number, *subscription_id);
    // The subscriptions have had their turn by now, so this relies on mark_opted_out setting the
    // date itself. With a Null reason `opt_out_reason` stays as it was.
    if (subscription && !is_true(cell(tables->subscriptions.table, *subscription, "opted_out")))
      mark_opted_out(transaction, tables->subscriptions, *subscription_id, now, Value());
  }

  for (std::uint64_t mailing : to_recount) recount(transaction, *tables, mailing);
  return {};
}

}  // namespace tarnivel
