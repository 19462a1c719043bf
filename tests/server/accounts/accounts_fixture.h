// A server directory for the accounts tests: a key, a self-signed certificate and the
// server database of the release under release/, opened into one ServerTables, with
// helpers that write accounts, devices, sessions, pairings and administrations directly,
// and a client's side of the pairing exchange.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/codes.h"
#include "crypto/pairing_exchange.h"
#include "crypto/password_hash.h"
#include "crypto/sealing.h"
#include "crypto/spake2_client.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/tables/table_trees.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "release/release_document.h"
#include "release/release_fixture.h"
#include "server/accounts/pairing_route.h"
#include "server/state/account_rows.h"
#include "server/accounts/enrol_pairing.h"
#include "server/administrations/open_server.h"
#include "server/state/request_records.h"
#include "server/state/server_cells.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/http/tls_setup.h"
#include "types/api_error.h"
#include "types/hex.h"

namespace tarnivel::accounts_test {

// A fixed time well inside the range of every clock rule: 2026-01-01T00:00:00Z.
inline constexpr std::int64_t kStart = 1'767'225'600'000'000;

// The release is built at the first call and kept for later ones. It is held by a pointer that is
// never deleted, so the reference stays valid until the process ends, even while other statics are
// being destroyed.
inline const Release& product_release() {
  static const Release* release = [] {
    return new Release(release_test::product_release());
  }();
  return *release;
}

// A cheap hash of a password: check_password verifies with the cost the text names.
inline std::string quick_hash(std::string_view password) {
  // A fixed salt gives the same text for the same password each time.
  std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return hash_password_with_salt(password, salt, Argon2Cost{8, 1, 1}).value();
}

inline std::string body_of(const boost::json::value& value) { return boost::json::serialize(value); }

inline std::string code_of(const ApiError& error) { return std::string(error.code); }

// What a test keeps of a session it wrote. The row holds only the digest of the token, so the
// clear token cannot be read back from the database; the routes take a pointer to bearer.
struct MadeSession {
  std::uint64_t id = 0;
  std::string token;
  std::string bearer;  // "Bearer " + token
};

// The secret is in the clear here, while the device row stores its digest.
struct MadeDevice {
  std::uint64_t id = 0;
  std::string secret;
};

// Owns one server directory and its opened state, with a clock that the test moves by hand. The
// helpers write rows directly, without the checks of the routes, and each write is its own
// committed transaction, so a route called afterwards sees the rows.
class AccountsServer {
 public:
  explicit AccountsServer(const Release& release = product_release()) {
    dir = make_test_dir("accounts");
    auto key = random_bytes();
    // A constructor cannot use the ASSERT macros, which return from the function. A failed EXPECT
    // is recorded and the setup goes on; a directory that does not open throws below.
    EXPECT_TRUE(write_file_durably(join_path(dir, "secret.key"),
                                   std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
    EXPECT_TRUE(make_self_signed_certificate(dir, true));
    auto opened = open_server(dir, release, false, 4730);
    if (!opened) throw std::runtime_error(opened.error());
    state = std::move(*opened);
    records = request_records(*state);
    // The clock is set before any helper writes a row, so tests can compare stored times exactly,
    // as kStart or kStart + 5.
    records->set_test_clock(kStart);
  }

  void set_now(std::int64_t micros) { records->set_test_clock(micros); }
  std::int64_t now() const { return records->now(); }

  // One write transaction of the server database, committed; refusals fail the test.
  template <class F>
  auto write(F&& f) {
    // The callable runs inside the open transaction and its result is held until after the commit.
    // A failed commit fails the test but still returns that result. The result is kept in a
    // variable, so a callable with nothing to say returns 0 and not void.
    WriteTransaction transaction = begin_write(*state->server, upkeep_context());
    auto result = f(transaction);
    auto committed = commit(std::move(transaction));
    EXPECT_TRUE(committed) << (committed ? "" : engine_error_text(committed.error()));
    return result;
  }

  FoundTable table(std::string_view name) {
    ReadTransaction reader = begin_read(*state->server, upkeep_context());
    return server_table(reader, name);
  }

  // Reads in a new transaction, so it shows what was committed before the call; a removed or
  // unknown id gives nullopt.
  std::optional<Row> row(std::string_view name, std::uint64_t id) {
    ReadTransaction reader = begin_read(*state->server, upkeep_context());
    return reader.read_row(server_table(reader, name).number, id);
  }

  // Tests take back() as the newest row and compare lists of ids, so they count on the rows coming
  // in the order of their ids.
  std::vector<Row> rows(std::string_view name) {
    ReadTransaction reader = begin_read(*state->server, upkeep_context());
    return reader.rows_of_table(server_table(reader, name).number);
  }

  // Returns a reference, so the looked-up table is kept in a thread-local that outlives the call.
  // The next call on the same thread overwrites it, and the row must live as long as the reference
  // is used: compare or copy the cell at once.
  const Value& cell_of(std::string_view name, const Row& r, std::string_view column) {
    static thread_local FoundTable t;
    t = table(name);
    return cell(t.table, r, column);
  }

  // The name of the choice held in an enum column. A missing row and a cell without a choice both
  // give nullopt. The name is copied into a string because the table it was looked up in ends with
  // this call.
  std::optional<std::string> choice_of(std::string_view name, std::uint64_t id, std::string_view column) {
    std::optional<Row> r = row(name, id);
    if (!r) return std::nullopt;
    FoundTable t = table(name);
    auto choice = enum_choice_of(t.table, r->values, column);
    return choice ? std::optional<std::string>(std::string(*choice)) : std::nullopt;
  }

  // Returns the new row's id. The email is stored as it is given: nothing here trims it or changes
  // its case.
  std::uint64_t add_account(std::string email, std::string_view password, bool administrator = false,
                            bool active = true) {
    return write([&](WriteTransaction& w) {
      FoundTable t = server_table(w, "account");
      std::vector<std::pair<std::string_view, Value>> named;
      named.emplace_back("email", Value::Checked{std::move(email)});
      named.emplace_back("password", Value::Password{quick_hash(password)});
      named.emplace_back("administrator", Value::Boolean{administrator});
      named.emplace_back("active", Value::Boolean{active});
      return add_row(w, t.number, row_from_named_values(t.table, std::move(named)));
    });
  }

  // Writes a device whose paired and seen times are both the test clock's now. Without an account
  // the column is left out of the named values altogether, which gives a device that belongs to
  // nobody.
  MadeDevice add_device(std::optional<std::uint64_t> account, std::string name = "phone") {
    std::string secret = random_code(8);
    std::uint64_t id = write([&](WriteTransaction& w) {
      FoundTable t = server_table(w, "device");
      std::vector<std::pair<std::string_view, Value>> named;
      named.emplace_back("name", Value::Text{name});
      named.emplace_back("secret", token_digest(secret));
      if (account) named.emplace_back("account", Value::Reference{*account});
      named.emplace_back("paired", Value::Timestamp{now()});
      named.emplace_back("seen", Value::Timestamp{now()});
      return add_row(w, t.number, row_from_named_values(t.table, std::move(named)));
    });
    return MadeDevice{id, secret};
  }

  // The time given in seen is used for created as well, so a test can make a session older or
  // newer than another without moving the clock. Left out, both are the clock's now.
  MadeSession add_session(std::uint64_t account, std::uint64_t device, std::optional<std::int64_t> seen = {}) {
    std::string token = random_code(8);
    std::int64_t at = seen.value_or(now());
    std::uint64_t id = write([&](WriteTransaction& w) {
      FoundTable t = server_table(w, "session");
      std::vector<std::pair<std::string_view, Value>> named;
      named.emplace_back("account", Value::Reference{account});
      named.emplace_back("device", Value::Reference{device});
      named.emplace_back("token", token_digest(token));
      named.emplace_back("created", Value::Timestamp{at});
      named.emplace_back("seen", Value::Timestamp{at});
      return add_row(w, t.number, row_from_named_values(t.table, std::move(named)));
    });
    return MadeSession{id, token, "Bearer " + token};
  }

  // An account with a device and a session.
  struct Signed {
    std::uint64_t account = 0;
    MadeDevice device;
    MadeSession session;
  };
  // The order matters: the device needs the account's id and the session needs both. Every account
  // made here has the password "secret words", and its device has the default name "phone".
  Signed signed_in(std::string email, bool administrator) {
    Signed s;
    s.account = add_account(std::move(email), "secret words", administrator);
    s.device = add_device(s.account);
    s.session = add_session(s.account, s.device.id);
    return s;
  }

  // An administration row with its engine opened and listed as open.
  std::uint64_t add_administration(std::string name) {
    // The row is committed before the engine is opened, since opening works from the directory
    // name read back from that row.
    std::uint64_t id = write([&](WriteTransaction& w) {
      FoundTable t = server_table(w, "administration");
      // This counter only names directories, "a1" for the first administration and "a2" for the
      // second, so that two of them never share one. It is separate from the row id.
      std::uint64_t next = next_id++;
      std::vector<std::pair<std::string_view, Value>> named;
      named.emplace_back("name", Value::Text{name});
      named.emplace_back("directory", Value::Text{"a" + std::to_string(next)});
      return add_row(w, t.number, row_from_named_values(t.table, std::move(named)));
    });
    std::optional<Row> r = row("administration", id);
    std::string directory = std::get<Value::Text>(cell_of("administration", *r, "directory").v).text;
    auto engine = open_administration(*state, directory);
    if (!engine) throw std::runtime_error(engine_error_text(engine.error()));
    // Being in this list is what makes the administration open; a test closes it by removing the
    // id here and leaving the row.
    state->administrations.insert(id, std::move(*engine));
    return id;
  }

  // The role is given by name and turned into the column's choice value. Without an employee the
  // cell is left out.
  std::uint64_t add_access(std::uint64_t account, std::uint64_t administration, std::string_view role,
                           std::optional<Value> employee = {}) {
    return write([&](WriteTransaction& w) {
      FoundTable t = server_table(w, "access");
      std::vector<std::pair<std::string_view, Value>> named;
      named.emplace_back("account", Value::Reference{account});
      named.emplace_back("administration", Value::Reference{administration});
      named.emplace_back("role", choice_value(t.table, "role", role));
      if (employee) named.emplace_back("employee", *employee);
      return add_row(w, t.number, row_from_named_values(t.table, std::move(named)));
    });
  }

  struct MadePairing {
    std::uint64_t id = 0;
    std::string code;
  };
  // Makes a pairing through create_pairing, with a purpose, expiry and owner chosen by the test,
  // and returns both its id and its code.
  MadePairing add_pairing(std::string_view purpose, std::int64_t expires, std::optional<std::uint64_t> account = {},
                          std::optional<std::uint64_t> invitation = {}) {
    MadePairing made;
    made.code = write([&](WriteTransaction& w) {
      // create_pairing returns the code alone, so the id its row will get is read first. Both
      // happen in one write transaction, so no other row can take the id in between.
      made.id = next_row_id(w, "pairing");
      return create_pairing(*state, w, purpose, expires, account, invitation);
    });
    return made;
  }

  std::uint64_t next_row_id(WriteTransaction& w, std::string_view name) {
    // The qualification is needed: this member hides the free function of the same name.
    return tarnivel::next_row_id(w.table_write().pages, server_table(w, name).number);
  }

  // Removes a row, as another request's committed write would.
  void remove(std::string_view name, std::uint64_t id) {
    write([&](WriteTransaction& w) {
      FoundTable t = server_table(w, name);
      // The row must exist, as the result is used without a check. Its tx comes from this same
      // transaction, so it matches the row being removed.
      std::optional<Row> r = w.get_row(t.number, id);
      remove_row(w, t.number, id, r->tx);
      return 0;
    });
  }

  // Changes one cell of a row.
  void set(std::string_view name, std::uint64_t id, std::string_view column, Value value) {
    write([&](WriteTransaction& w) {
      FoundTable t = server_table(w, name);
      std::optional<Row> r = w.get_row(t.number, id);
      // A row is changed as a whole: the values are copied, one cell is replaced and the full list
      // is written back, so the other cells keep what they held. The id must exist.
      std::vector<Value> values = r->values;
      set_cell(t.table, values, column, std::move(value));
      change_row(w, t.number, id, r->tx, std::move(values));
      return 0;
    });
  }

  std::string dir;
  std::shared_ptr<ServerTables> state;
  std::shared_ptr<RequestRecords> records;
  std::uint64_t next_id = 1;
};

// The client's side of one pairing exchange.
struct PairingClient {
  // One object serves one exchange, in this order: first_body, confirmations with the server's
  // messages, then unseal_reply. The code may be given as it was printed, since it is normalised
  // here.
  explicit PairingClient(std::string_view code)
      : a(normalise_code(code), pairing_client_identity, pairing_server_identity) {}

  boost::json::object first_body() const {
    boost::json::object body;
    body["msg"] = to_hex(a.message());
    return body;
  }

  // The confirmations for the server's messages: the right one for every message that
  // finishes (a decoy's too; only real pairings are matched).
  std::vector<std::string> confirmations(const boost::json::array& msgs) {
    // Drops the keys of an earlier list, so that unseal_reply tries those of the latest messages
    // alone.
    keys.clear();
    std::vector<std::string> out;
    for (const auto& m : msgs) {
      auto key = a.finish(spake2_test::unhex(std::string(m.as_string())));
      // value() throws when a message does not finish, so the key is known to be there when it is
      // dereferenced next.
      keys.push_back(key.value());
      out.push_back(pairing_confirmation(*key));
    }
    return out;
  }

  // The inner reply sealed with one of the keys, or none.
  std::optional<boost::json::object> unseal_reply(std::string_view sealed) const {
    // The client cannot tell which of the messages belonged to its code, so it tries each key
    // until one opens the reply. Before confirmations has run there are no keys and the result is
    // none.
    for (const auto& key : keys) {
      auto clear = unseal(pairing_sealing_key(key), sealed);
      if (clear) return boost::json::parse(std::string(clear->begin(), clear->end())).as_object();
    }
    return std::nullopt;
  }

  spake2_test::Spake2ClientA a;
  // One key for each server message, in the order of the messages.
  std::vector<std::array<std::uint8_t, 32>> keys;
};

// Both steps of the pairing exchange for the code, from 10.0.0.1, the second step's body
// holding `extra` too; the inner reply, or none when a step is refused or the reply does
// not unseal.
inline std::optional<boost::json::object> prove_pairing(const ServerTables& state, std::string_view code,
                                                        const boost::json::object& extra = {}) {
  PairingClient client(code);
  auto first = pair_spake2(state, body_of(client.first_body()), "10.0.0.1");
  if (!first) return std::nullopt;
  // Starts from a copy of extra and sets exchange and confirm afterwards, so fields of those names
  // in extra are overwritten.
  boost::json::object second = extra;
  second["exchange"] = first->at("exchange");
  boost::json::array confirm;
  // The confirmations go back in the order of the server's messages.
  for (const std::string& c : client.confirmations(first->at("msgs").as_array())) confirm.emplace_back(c);
  second["confirm"] = confirm;
  auto sealed = pair_spake2(state, body_of(second), "10.0.0.1");
  if (!sealed) return std::nullopt;
  return client.unseal_reply(sealed->at("sealed").as_string());
}

}  // namespace tarnivel::accounts_test
