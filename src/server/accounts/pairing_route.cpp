/*
 * Proves a short pairing code in two requests and turns the proof into a token or a device
 * session. The first step answers with one message per candidate code and parks the candidates in
 * the shared exchanges map under a fresh id; the second takes them out again, so an exchange gets
 * one try. Limits and exchanges sit behind separate locks, each held briefly and released before
 * cryptography or database work. The pairing row is read again in the second step's write
 * transaction, because it may have changed between the steps. Later routes redeem the token and
 * spend the pairing inside their own write transaction.
 */
#include "server/accounts/pairing_route.h"

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "crypto/codes.h"
#include "crypto/pairing_exchange.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "release/release_json.h"
#include "server/state/account_rows.h"
#include "server/state/server_rows.h"
#include "server/state/request_records.h"
#include "server/state/rows_json.h"
#include "server/state/server_cells.h"
#include "server/state/server_state.h"

namespace tarnivel {

namespace {

ApiError pair_refused() { return make_error(403, "pair"); }

// Whether the address counts as failed (pairing_route.h): it failed a proof in the last
// kPairFailedMemory, or the memory of failed addresses is full and does not hold it.
bool failed_address(Limits& limits, const std::string& key, std::int64_t now) {
  if (limits.pair_failed_addresses.refused(key, now)) return true;
  // A full memory cannot tell a newcomer from an address it had no room to record, so both are
  // treated as failed.
  return limits.pair_failed_addresses.keys() >= kPairFailedAddressCap;
}

// Whether a proof from the address is refused before it is checked: too many failures of
// its own, or it has failed while the server-wide pace of failed addresses is spent.
bool pair_paced(Limits& limits, const std::string& key, std::int64_t now) {
  // Every list is pruned, whatever the first one says.
  bool own = limits.pair_failures_by_address.refused(key, now);
  // This list has one key, the empty string, which makes it a single count for the whole server.
  bool server = limits.pair_failures_of_failed.refused("", now);
  return own || (server && failed_address(limits, key, now));
}

std::expected<boost::json::object, ApiError> first_step(const ServerTables& state, const boost::json::object& request,
                                                        std::string_view peer) {
  const std::shared_ptr<RequestRecords>& records = request_records(state);
  const std::string address = network_key(peer);
  {
    std::int64_t now = records->now();
    auto limits = records->limits.lock();
    // Worked out before the condition below, whose short circuit would otherwise skip the pruning
    // in pair_paced.
    bool paced = pair_paced(*limits, address, now);
    if (limits->pair_by_address.refused(address, now) || paced) return std::unexpected(make_error(429, "pace"));
    // Counted before the message is looked at, so malformed first steps use up the address's
    // attempts too.
    limits->pair_by_address.add(address, now);
  }

  const boost::json::value* msg = request.if_contains("msg");
  if (msg == nullptr || !msg->is_string()) return std::unexpected(pair_refused());

  // The open pairings in ascending id (as find_open_pairings lists them, on the records
  // clock), at most kPairCandidateCap of them.
  std::vector<PairingCandidateCode> codes;
  {
    ReadTransaction reader = begin_read(*state.server, upkeep_context());
    FoundTable pairing = server_table(reader, "pairing");
    Value open = choice_value(pairing.table, "state", "open");
    std::int64_t now = records->now();
    for (std::uint64_t id : find_server_row_ids(reader, pairing.number, "state", {&open, 1})) {
      // The cap applies to codes kept, not rows seen: of 70 rows with 10 declined by
      // open_pairing_by_id, 60 are kept and the loop never stops early.
      if (codes.size() == kPairCandidateCap) break;
      if (auto found = open_pairing_by_id(reader, pairing.number, pairing.table, now, state.key, id))
        codes.push_back(PairingCandidateCode{found->id, std::move(found->code)});
    }
  }
  // With one open pairing the client still sees four messages, so fewer than four open pairings
  // cannot be counted from outside; six open ones give six messages.
  std::vector<PairingCandidateCode> candidates = with_decoy_codes(std::move(codes));
  std::optional<ExchangeOpening> opening = open_exchange(msg->get_string(), candidates);
  if (!opening) return std::unexpected(pair_refused());

  std::string id = new_exchange_id();
  {
    std::int64_t now = records->now();
    auto exchanges = records->exchanges.lock();
    // Exchanges past their life go first, so they neither fill the cap nor count toward an
    // address's share below. Continuing from the iterator that erase returns keeps the loop valid.
    for (auto it = exchanges->begin(); it != exchanges->end();) {
      if (difference_micros(now, it->second.created) >= in_micros(kExchangeLife)) it = exchanges->erase(it);
      else ++it;
    }
    if (exchanges->size() >= kExchangeCap && !exchanges->contains(id)) {
      // For each address, how many exchanges it holds and which is its oldest. The keys are views
      // into the address strings of the exchanges themselves, so this map must not be used once
      // one of them is erased.
      std::map<std::string_view, std::pair<std::size_t, std::map<std::string, PairingExchange>::iterator>> held;
      for (auto it = exchanges->begin(); it != exchanges->end(); ++it) {
        // A new address starts at count 0 with this exchange as its oldest; the count is raised
        // just below for new and known addresses alike.
        auto [entry, made] = held.try_emplace(it->second.address, 0, it);
        ++entry->second.first;
        if (it->second.created < entry->second.second->second.created) entry->second.second = it;
      }
      auto most = std::max_element(held.begin(), held.end(),
                                   [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
      auto own = held.find(address);
      const std::size_t mine = own == held.end() ? 0 : own->second.first;
      // Room is made if the largest holder stays at least level with the caller afterwards. A
      // caller with 2 is refused when the largest has 3, but when it has 4 one is taken and both
      // end at 3. A caller that is itself the largest holder is refused, so it cannot push out its
      // own or others' exchanges.
      if (most == held.end() || most->second.first <= mine + 1) return std::unexpected(make_error(429, "pace"));
      exchanges->erase(most->second.second);
    }
    (*exchanges)[id] = PairingExchange{std::move(opening->candidates), now, address};
  }

  boost::json::object answer;
  answer["exchange"] = id;
  boost::json::array messages;
  for (const std::string& message : opening->messages) messages.emplace_back(message);
  answer["msgs"] = std::move(messages);
  return answer;
}

std::expected<boost::json::object, ApiError> second_step(const ServerTables& state,
                                                         const boost::json::object& request, std::string_view peer) {
  const boost::json::value* exchange_id = request.if_contains("exchange");
  if (exchange_id == nullptr || !exchange_id->is_string()) return std::unexpected(pair_refused());
  // A missing or non-array "confirm" leaves this empty and the step goes on, so such a request
  // still uses up its exchange and is counted like any other proof.
  std::vector<std::string> confirm;
  if (const boost::json::value* list = request.if_contains("confirm"); list != nullptr && list->is_array())
    for (const boost::json::value& text : list->get_array())
      if (text.is_string()) confirm.emplace_back(text.get_string());

  const std::shared_ptr<RequestRecords>& records = request_records(state);
  PairingExchange exchange;
  {
    // Finding and erasing happen under one lock, so of two second steps sent at once with the same
    // id, one gets the exchange and the other 403. An unknown id returns before anything is
    // counted.
    auto exchanges = records->exchanges.lock();
    auto found = exchanges->find(std::string(exchange_id->get_string()));
    if (found == exchanges->end()) return std::unexpected(pair_refused());
    exchange = std::move(found->second);
    exchanges->erase(found);
  }
  // An address that is paced waits, also with exchanges it began before: its exchange is
  // used up unchecked. The proof is counted as failed before it is checked, and the count
  // taken back when it matches, so that second steps sent at once cannot all pass the
  // check before the first of them is counted. A failure counts for the address, marks it
  // failed, and when it had failed before, counts toward the server-wide pace. No pairing
  // is changed by a failure: the codes stay open for whoever holds them.
  std::string address = network_key(peer);
  // Kept for the whole check, because taking the counts back after a match must name the same
  // moment they were added under.
  const std::int64_t checked_at = records->now();
  bool was_failed = false;
  {
    auto limits = records->limits.lock();
    if (pair_paced(*limits, address, checked_at)) return std::unexpected(make_error(429, "pace"));
    // Must be read before this attempt is added, or an address's first failure would already look
    // like a repeated one. The value also decides whether the server-wide count is taken back
    // after a match.
    was_failed = failed_address(*limits, address, checked_at);
    limits->pair_failures_by_address.add(address, checked_at);
    // At the cap, addresses already held are still updated but no new one is added, which bounds
    // the memory.
    if (limits->pair_failed_addresses.keys() < kPairFailedAddressCap ||
        limits->pair_failed_addresses.counted(address, checked_at) > 0)
      limits->pair_failed_addresses.add(address, checked_at);
    if (was_failed) limits->pair_failures_of_failed.add("", checked_at);
  }

  // Runs without the limits lock, so other requests are not held up by the check. On a mismatch
  // the counts added above simply stay.
  std::optional<std::size_t> match = match_confirmation(exchange.candidates, confirm);
  if (!match) return std::unexpected(pair_refused());
  {
    auto limits = records->limits.lock();
    limits->pair_failures_by_address.remove(address, checked_at);
    limits->pair_failed_addresses.remove(address, checked_at);
    if (was_failed) limits->pair_failures_of_failed.remove("", checked_at);
  }
  const ExchangeCandidate& matched = exchange.candidates[*match];

  // Read anew, so that the expiry is judged at the time of the write and not at the time of the
  // proof.
  std::int64_t now = records->now();
  WriteTransaction transaction = begin_write(*state.server, request_context(0));
  FoundTable pairing = server_table(transaction, "pairing");
  std::optional<Row> row = transaction.get_row(pairing.number, *matched.pairing);
  // Since the first step the pairing may have been used by another client or voided, so holding a
  // proven code is not enough: the row must still be open.
  if (!row || enum_choice_of(pairing.table, row->values, "state") != std::optional<std::string_view>("open"))
    return std::unexpected(pair_refused());
  const auto* expires = cell(pairing.table, *row, "expires").get_if<Value::Timestamp>();
  // The last moment is included: a pairing whose expiry equals now is still accepted.
  if (expires == nullptr || expires->micros < now) return std::unexpected(pair_refused());

  std::optional<std::string_view> purpose = enum_choice_of(pairing.table, row->values, "purpose");
  std::vector<Value> values = row->values;
  boost::json::object inner;
  inner["fingerprint"] = state.certificate;
  if (purpose == std::optional<std::string_view>("device")) {
    std::optional<std::uint64_t> account = reference_id(cell(pairing.table, *row, "account"));
    if (!account) return std::unexpected(pair_refused());
    // Spending the pairing, making the device and making the session share one transaction. If
    // create_device refuses, the return comes before the commit and the pairing stays open for
    // another exchange.
    set_cell(pairing.table, values, "state", choice_value(pairing.table, "state", "spent"));
    auto device = create_device(state, request, transaction, *account);
    if (!device) return std::unexpected(std::move(device.error()));
    NewSession session = create_session(state, transaction, *account, device->id);
    inner["token"] = session.token;
    inner["purpose"] = "session";
    if (device->secret) inner["device"] = *device->secret;
  } else {
    std::string token = random_code(8);
    set_cell(pairing.table, values, "state", choice_value(pairing.table, "state", "paired"));
    // Just the digest is stored. The token itself goes out once, in the sealed reply, and
    // redeem_pairing_token later finds the row by digesting what the client presents.
    set_cell(pairing.table, values, "token", token_digest(token));
    // The token gets its own life, separate from the code's expiry: a code proven at 12:00 gives a
    // token good until 12:10, even if the code would have expired at 12:01.
    set_cell(pairing.table, values, "token_expires", Value::Timestamp{add_micros(now, in_micros(kPairingTokenLife))});
    inner["token"] = token;
    inner["purpose"] = purpose == std::optional<std::string_view>("enrol") ? "enrol" : "invite";
  }
  // Passes the tx the row was read with, which ties the change to that state of the row.
  change_row(transaction, pairing.number, row->id, row->tx, std::move(values));
  // The reply is sealed after the commit succeeded, so a client never receives a token that the
  // database does not hold.
  if (auto committed = commit_server_write(std::move(transaction)); !committed)
    return std::unexpected(std::move(committed.error()));

  boost::json::object answer;
  answer["sealed"] = seal_pairing_reply(matched.key, compact_json(inner));
  return answer;
}

}  // namespace

std::expected<boost::json::object, ApiError> pair_spake2(const ServerTables& state, std::string_view body,
                                                         std::string_view peer) {
  // The exchange's body is read as it came: an empty one is no JSON object (the rows
  // interface's reading of an empty body as {} is not the exchange's).
  if (body.empty()) return std::unexpected(make_invalid_error("a JSON object"));
  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const boost::json::object* request = parsed->if_object();
  if (request == nullptr) return std::unexpected(make_invalid_error("a JSON object"));
  // The presence of "msg", whatever its type, selects the first step, even when "exchange" is sent
  // along with it.
  if (request->contains("msg")) return first_step(state, *request, peer);
  return second_step(state, *request, peer);
}

// Changes nothing: until the pairing is spent, the same token would be found again. The caller
// therefore calls spend_pairing with the returned row in this same transaction, so that using the
// token and its effects are committed together.
std::optional<Row> redeem_pairing_token(const ServerTables& state, const WriteTransaction& transaction,
                                        std::string_view token, std::string_view purpose) {
  FoundTable pairing = server_table(transaction, "pairing");
  Value key = token_digest(token);
  std::vector<Row> rows = transaction.find_by_index(pairing.number, "token", {&key, 1});
  if (rows.empty()) return std::nullopt;
  Row& row = rows.front();
  if (enum_choice_of(pairing.table, row.values, "purpose") != std::optional<std::string_view>(purpose) ||
      enum_choice_of(pairing.table, row.values, "state") != std::optional<std::string_view>("paired"))
    return std::nullopt;
  const auto* expires = cell(pairing.table, row, "token_expires").get_if<Value::Timestamp>();
  // As with the code, a token is still good at the exact moment of its expiry and refused one
  // microsecond later.
  if (expires == nullptr || expires->micros < request_records(state)->now()) return std::nullopt;
  return std::move(row);
}

// Expects the row as redeem_pairing_token returned it, since its values and tx are used without
// reading it again. The token's digest stays in the row, but the state is no longer paired, so
// redeeming it again gives none. The caller commits.
void spend_pairing(WriteTransaction& transaction, const Row& pairing) {
  FoundTable table = server_table(transaction, "pairing");
  std::vector<Value> values = pairing.values;
  set_cell(table.table, values, "state", choice_value(table.table, "state", "spent"));
  change_row(transaction, table.number, pairing.id, pairing.tx, std::move(values));
}

}  // namespace tarnivel
