// An administration on the release the product ships, for the module tests. The release
// is read from the end of the built tarnivel-server, as the server reads it; a server
// directory is opened on it; the administration is made and onboarded as a client makes
// it (POST /administrations, PUT /a/{adm}/onboarding); and each role of the release that
// a test asks for gets an account of its own with a device, a session and its access
// row. A test then works as those callers, through the server's own requests: rows
// written, read, queried and followed in their history, actions and reports run, each
// under the caller's session, with the rights, restricted columns and refusals that a
// client meets. Beside that, the stored rows can be read whole, every column seen.
// ShippedShop adds a role of its own and steps expected to succeed, for the module tests
// of every folder.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/logic_fixture.h"
#include "logic/core/lookups.h"
#include "release/release_document.h"
#include "release/shipped_rows.h"
#include "server/accounts/access.h"
#include "server/accounts/accounts_fixture.h"
#include "server/actions/action_requests.h"
#include "server/administrations/administrations.h"
#include "server/administrations/onboarding.h"
#include "server/rows/history_route.h"
#include "server/rows/rows_requests.h"
#include "server/state/server_state.h"
#include "types/api_error.h"
#include "types/time.h"

namespace tarnivel::logic_test {

inline std::string built_server() { return std::string(TARNIVEL_BINARY_DIR) + "/tarnivel-server"; }

// The release the built server carries, read once per process as the server reads it.
inline const Release& shipped_release() {
  static const Release* release = [] {
    auto carried = load_release(std::nullopt, built_server());
    if (!carried) throw std::runtime_error(carried.error());
    return new Release(std::move(*carried));
  }();
  return *release;
}

// Onboarding answers that leave no domain of the shipped release hidden.
inline boost::json::object every_domain_answers() {
  return boost::json::parse(R"({"organisation": "company", "assets": "yes", "research": "yes", "excise_goods": "yes"})")
      .as_object();
}

// A request's answer as JSON, or the server's refusal.
using Answer = std::expected<boost::json::value, ApiError>;

inline std::string answer_text(const Answer& answer) {
  return answer ? boost::json::serialize(*answer) : render_error_body(answer.error());
}

// The "id" of a row answered by a request; 0 when there is none.
inline std::uint64_t id_of(const Answer& answer) {
  if (!answer || !answer->is_object()) return 0;
  const boost::json::value* id = answer->as_object().if_contains("id");
  return id && id->is_number() ? id->to_number<std::uint64_t>() : 0;
}

// A cell referring to the row of that id.
inline Value ref(std::uint64_t id) { return Value(Value::Reference{id}); }

class ShippedAdministration {
 public:
  struct Caller {
    std::string role;
    std::uint64_t account = 0;
    std::string authorization;    // "Bearer " + the session's token
    TransactionContext context;   // what the server makes of the session in this administration
  };

  explicit ShippedAdministration(boost::json::object answers = every_domain_answers(),
                                 std::string_view language = "nl")
      : accounts(shipped_release()) {
    // The owner is the server's administrator, who makes the administration for itself.
    auto owner = accounts.signed_in("owner@example.nl", true);
    boost::json::object made_body{{"name", "Bakkerij Jansen"}, {"owner", owner.account}, {"language", language}};
    tick();
    auto made = post_administration_route(*accounts.state, &owner.session.bearer, boost::json::serialize(made_body));
    if (!made) throw std::runtime_error("the administration was not made: " + render_error_body(made.error()));
    id = boost::json::parse(*made).at("id").to_number<std::uint64_t>();
    remember("owner", owner.account, owner.session.bearer);
    tick();
    auto onboarded =
        put_onboarding_route(*accounts.state, &owner.session.bearer, id, boost::json::serialize(answers));
    if (!onboarded) throw std::runtime_error("onboarding was refused: " + render_error_body(onboarded.error()));
  }
  ShippedAdministration(const ShippedAdministration&) = delete;
  ShippedAdministration& operator=(const ShippedAdministration&) = delete;

  ServerTables& server() { return *accounts.state; }
  Engine& engine() { return *read_administrations(*accounts.state, id); }

  // The caller of a role of the release, made on first use: an account with a device, a
  // session and an access row of that role.
  const Caller& caller(std::string_view role) {
    if (auto found = callers_.find(role); found != callers_.end()) return found->second;
    const std::string email = std::string(role) + "@example.nl";
    auto made = accounts.signed_in(email, false);
    accounts.add_access(made.account, id, role);
    return remember(role, made.account, made.session.bearer);
  }

  // ---- As the role's client, through the server's requests ----

  // POST /a/{adm}/rows/{table}: the stored row as the caller sees it.
  Answer insert(std::string_view role, std::string_view table, const boost::json::object& row) {
    boost::json::object body{{"row", row}};
    return member(rows_reply(insert_request(server(), authorization(role), id, table, boost::json::serialize(body))),
                  "row");
  }
  // PATCH /a/{adm}/rows/{table}/{id}, expecting the row's stored version.
  Answer change(std::string_view role, std::string_view table, std::uint64_t row_id, const boost::json::object& set) {
    boost::json::object body{{"expect", stored_tx(table, row_id)}, {"set", set}};
    return member(
        rows_reply(update_request(server(), authorization(role), id, table, row_id, boost::json::serialize(body))),
        "row");
  }
  // DELETE /a/{adm}/rows/{table}/{id}: null when it is gone.
  Answer remove(std::string_view role, std::string_view table, std::uint64_t row_id) {
    boost::json::object body{{"expect", stored_tx(table, row_id)}};
    return rows_reply(delete_request(server(), authorization(role), id, table, row_id, boost::json::serialize(body)));
  }
  // GET /a/{adm}/rows/{table}?id=: the row as the caller sees it, null when there is none.
  Answer read(std::string_view role, std::string_view table, std::uint64_t row_id) {
    auto answer = rows_reply(
        rows_by_ids_request(server(), authorization(role), id, table, "id=" + std::to_string(row_id)));
    if (!answer) return answer;
    return answer->at("rows").at(0);
  }
  // POST /a/{adm}/query: {"rows": [...]}.
  Answer query(std::string_view role, const boost::json::object& body) {
    return rows_reply(query_request(server(), authorization(role), id, boost::json::serialize(body)));
  }
  // POST /a/{adm}/sum/{table}/{index}.
  Answer sum(std::string_view role, std::string_view table, std::string_view index, const boost::json::object& body) {
    return rows_reply(sum_request(server(), authorization(role), id, table, index, boost::json::serialize(body)));
  }
  // GET /a/{adm}/history/{table}/{id}.
  Answer history(std::string_view role, std::string_view table, std::uint64_t row_id) {
    auto pieces = history_request(server(), authorization(role), id, table, row_id);
    if (!pieces) return std::unexpected(std::move(pieces.error()));
    std::string text;
    for (;;) {
      auto piece = (*pieces)->next();
      if (!piece) return std::unexpected(std::move(piece.error()));
      if (!*piece) return boost::json::parse(text);
      text += **piece;
    }
  }
  // POST /a/{adm}/actions/{name}: {"rows": [{"table", "id", "row", "made"}, ...]}.
  Answer run(std::string_view role, std::string_view action, std::optional<std::uint64_t> row_id,
             const boost::json::object& params = {}) {
    boost::json::object body{{"params", params}};
    if (row_id) body["id"] = *row_id;
    return text_reply(action_request(server(), authorization(role), id, action, boost::json::serialize(body)));
  }
  // POST /a/{adm}/reports/{name}: {"columns", "rows"[, "marks"]}.
  Answer report(std::string_view role, std::string_view name, const boost::json::object& params = {}) {
    boost::json::object body{{"params", params}};
    return text_reply(report_request(server(), authorization(role), id, name, boost::json::serialize(body)));
  }

  // ---- The stored rows, every column seen ----

  // A reader that holds every role of the release, so that no restricted column is
  // blanked: for looking at what was stored, never for working as a caller.
  TransactionContext whole_view() const { return shipping_context(shipped_release(), "reading the test's rows"); }

  FoundTable table(std::string_view name) {
    auto found = begin_read(engine(), whole_view()).table_by_name(name);
    if (!found) throw std::runtime_error("the shipped release has no table " + std::string(name));
    return *found;
  }
  std::optional<Row> row(std::string_view table_name, std::uint64_t row_id) {
    return begin_read(engine(), whole_view()).get_row(table(table_name).number, row_id);
  }
  std::vector<Row> rows(std::string_view table_name) {
    return begin_read(engine(), whole_view()).rows_of_table(table(table_name).number);
  }
  Value cell_of(std::string_view table_name, std::uint64_t row_id, std::string_view column) {
    auto found = row(table_name, row_id);
    return found ? cell(table(table_name).table, *found, column) : Value();
  }
  // Cells written straight into a stored row, as a stored file may hold them: values no
  // client form expresses, such as an amount beyond the digits a client may type (a
  // derived amount may reach the range's end) or a day beyond four-digit years. The
  // commit hooks run as on every commit; rights and the client's forms do not. "" when
  // stored; else the refusal as "table.column why" for an invalid cell, or the engine's
  // words.
  std::string store_cells(std::string_view table_name, std::uint64_t row_id,
                    std::initializer_list<std::pair<std::string_view, Value>> cells) {
    const FoundTable t = table(table_name);
    auto write = begin_write(engine(), whole_view());
    std::optional<Row> stored = write.get_row(t.number, row_id);
    if (!stored) return "no " + std::string(table_name) + " " + std::to_string(row_id);
    std::vector<Value> values = stored->values;
    for (const auto& [column, value] : cells) set_cell(t.table, values, column, clone_value(value));
    change_row(write, t.number, row_id, stored->tx, std::move(values));
    auto committed = commit(std::move(write));
    if (committed) return "";
    const auto& tables = begin_read(engine(), whole_view()).catalogue().tables;
    if (const auto* invalid = std::get_if<EngineError::Invalid>(&committed.error().v)) {
      const Table& refused = tables.at(invalid->table);
      return refused.name + "." + (invalid->column < refused.columns.size() ? refused.columns[invalid->column].name : "?") +
             " " + invalid->why;
    }
    return engine_error_text(committed.error(), &tables);
  }

  // The choice name of an Enum cell; "" for any other cell.
  std::string choice_of(std::string_view table_name, std::uint64_t row_id, std::string_view column) {
    const FoundTable t = table(table_name);
    auto found = row(table_name, row_id);
    auto held = found ? enum_choice_of(t.table, found->values, column) : std::nullopt;
    return held ? std::string(*held) : "";
  }
  // The id of the row shipped under the key; 0, and a failed test, when none was.
  std::uint64_t shipped(std::string_view table_name, std::string_view key) {
    auto found = shipped_row_id(begin_read(engine(), whole_view()), table_name, key);
    if (!found) ADD_FAILURE() << "no " << table_name << " was shipped under " << key;
    return found.value_or(0);
  }

  accounts_test::AccountsServer accounts;
  std::uint64_t id = 0;  // the administration's

 private:
  const Caller& remember(std::string_view role, std::uint64_t account, std::string bearer) {
    Caller made;
    made.role = std::string(role);
    made.account = account;
    made.authorization = std::move(bearer);
    auto access = resolve_access(server(), SessionContext{0, account, role == "owner"}, id);
    if (!access) throw std::runtime_error("no access for " + made.role + ": " + render_error_body(access.error()));
    made.context = access->caller;
    return callers_.emplace(made.role, std::move(made)).first->second;
  }

  // Every request is a second later than the one before, so that no test meets the
  // pace limit of its sessions, however many requests it makes.
  void tick() { accounts.set_now(accounts.now() + 1'000'000); }

  const std::string* authorization(std::string_view role) {
    const Caller& made = caller(role);
    tick();
    return &made.authorization;
  }

  std::uint64_t stored_tx(std::string_view table_name, std::uint64_t row_id) {
    auto found = row(table_name, row_id);
    return found ? found->tx : 0;
  }

  static Answer rows_reply(std::expected<RowsReply, ApiError> reply) {
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->body.empty()) return boost::json::value(nullptr);
    return boost::json::parse(reply->body);
  }
  static Answer text_reply(std::expected<std::string, ApiError> reply) {
    if (!reply) return std::unexpected(std::move(reply.error()));
    return boost::json::parse(*reply);
  }
  static Answer member(Answer answer, std::string_view name) {
    if (!answer) return answer;
    return answer->at(name);
  }

  std::map<std::string, Caller, std::less<>> callers_;
};

// The "rows" of a report's answer as JSON text, or the refusal's body.
inline std::string rows_text(const Answer& answer) {
  return answer ? boost::json::serialize(answer->at("rows")) : answer_text(answer);
}

// A sales invoice for the client on the date, of one line (quantity 1 at the price, under
// the shipped VAT code), sent by the bookkeeper: the answer of the sending, or the first
// refusal on the way.
inline Answer sent_invoice(ShippedAdministration& shop, std::uint64_t client, const char* date, const char* price,
                           const char* vat_code, const char* description) {
  auto invoice = shop.insert("bookkeeper", "sales_document", {{"client", client}, {"date", date}});
  if (!invoice) return invoice;
  auto line = shop.insert("bookkeeper", "sales_line",
                          {{"document", id_of(invoice)}, {"description", description}, {"quantity", "1"},
                           {"price", price}, {"vat_code", shop.shipped("vat_code", vat_code)}});
  if (!line) return line;
  return shop.change("bookkeeper", "sales_document", id_of(invoice), {{"state", "sent"}});
}

// The shipped administration worked by one role of the release (the staff unless the
// test names another), in steps that are each expected to succeed: a refused step is
// reported where it happened and the test goes on (with id 0, null or false). The forms
// with `as` work as another role.
class ShippedShop : public ShippedAdministration {
 public:
  explicit ShippedShop(std::string role = "staff") : role_(std::move(role)) {}

  // The id of the row made; 0, and a failed test, when it was refused.
  std::uint64_t made(std::string_view as, std::string_view table, const boost::json::object& row) {
    auto answer = insert(as, table, row);
    EXPECT_TRUE(answer) << table << ": " << answer_text(answer);
    return id_of(answer);
  }
  std::uint64_t made(std::string_view table, const boost::json::object& row) { return made(role_, table, row); }
  // The row as the role sees it; null, and a failed test, when it cannot.
  boost::json::value seen(std::string_view table, std::uint64_t row_id) {
    auto answer = read(role_, table, row_id);
    EXPECT_TRUE(answer) << table << ": " << answer_text(answer);
    return answer ? *answer : boost::json::value();
  }
  // Changes the row; false, and a failed test, when it was refused.
  bool changed(std::string_view as, std::string_view table, std::uint64_t row_id, const boost::json::object& set) {
    auto answer = change(as, table, row_id, set);
    EXPECT_TRUE(answer) << table << ": " << answer_text(answer);
    return answer.has_value();
  }
  bool changed(std::string_view table, std::uint64_t row_id, const boost::json::object& set) {
    return changed(role_, table, row_id, set);
  }
  // Runs the action; false, and a failed test, when it was refused.
  bool act(std::string_view as, std::string_view action, std::optional<std::uint64_t> row_id,
           const boost::json::object& params = {}) {
    auto answer = run(as, action, row_id, params);
    EXPECT_TRUE(answer) << action << ": " << answer_text(answer);
    return answer.has_value();
  }
  bool act(std::string_view action, std::optional<std::uint64_t> row_id, const boost::json::object& params = {}) {
    return act(role_, action, row_id, params);
  }
  // The rows of the report as JSON text, or the refusal (rows_text).
  std::string report_rows(std::string_view name, const boost::json::object& params = {}) {
    return rows_text(report(role_, name, params));
  }
  // The ids of the stored rows whose column holds the value, ascending.
  std::vector<std::uint64_t> where(std::string_view table_name, std::string_view column, const Value& value) {
    std::vector<std::uint64_t> ids;
    const Table t = table(table_name).table;
    for (const Row& found : rows(table_name))
      if (cell(t, found, column) == value) ids.push_back(found.id);
    return ids;
  }
  std::vector<std::uint64_t> where(std::string_view table_name, std::string_view column, std::uint64_t id) {
    return where(table_name, column, Value(Value::Reference{id}));
  }
  // The value of a source column that names a row of the table.
  Value source(std::string_view table_name, std::uint64_t id) {
    return Value::AnyReference{table(table_name).number, id};
  }
  // The text of one column of the row as the role sees it ("null" for none).
  std::string text_of(std::string_view table, std::uint64_t row_id, std::string_view column) {
    const boost::json::value row = seen(table, row_id);
    if (!row.is_object() || !row.as_object().contains(column)) return "<none>";
    const boost::json::value& held = row.at(column);
    return held.is_string() ? std::string(held.as_string()) : boost::json::serialize(held);
  }

  // ---- Stock ----

  // The main warehouse's store, made with the warehouse on first use.
  std::uint64_t store() {
    if (store_ == 0) {
      warehouse_ = made("warehouse", {{"code", "HQ"}, {"name", "Winkel"}, {"main", true}});
      store_ = made("location", {{"warehouse", warehouse_}, {"code", "STORE"}, {"name", "Voorraad"}, {"usage", "internal"}});
    }
    return store_;
  }
  std::uint64_t warehouse() { return store(), warehouse_; }
  // A location of the main warehouse for the usage, made on first use.
  std::uint64_t location(std::string_view usage) {
    const std::uint64_t within = warehouse();
    for (std::uint64_t id : where("location", "warehouse", within))
      if (choice_of("location", id, "usage") == usage) return id;
    return made("location", {{"warehouse", within}, {"code", usage}, {"name", usage}, {"usage", usage}});
  }
  // Opening stock of the product in the store, of the lot when one is given.
  void opening(std::uint64_t product, std::string_view quantity, std::string_view unit_cost, std::uint64_t lot = 0) {
    boost::json::object move{{"kind", "opening"}, {"state", "done"}, {"date", "2026-03-01"}, {"product", product},
                             {"quantity", quantity}, {"from", location("inventory")}, {"to", store()},
                             {"unit_cost", unit_cost}};
    if (lot != 0) move["lot"] = lot;
    made("stock_move", move);
  }

  const std::string& role() const { return role_; }

 private:
  std::string role_;
  std::uint64_t warehouse_ = 0, store_ = 0;
};

// A test on a new shipped administration worked by the bookkeeper.
class ShippedTest : public ::testing::Test {
 protected:
  ShippedShop shop{"bookkeeper"};
};

// The administration's today, as a client asks for it ("2026-01-01").
inline std::string today_text(ShippedAdministration& shop) {
  auto today = today_request(shop.server(), &shop.caller("staff").authorization, shop.id);
  if (!today) throw std::runtime_error(render_error_body(today.error()));
  return std::string(boost::json::parse(today->body).at("date").as_string());
}

// The day `count` units after the date (before it when negative), as text.
inline std::string shifted(std::string_view date, std::int64_t count, TimeUnit unit) {
  return format_date(add_to_date(*parse_date(date), count, unit));
}

}  // namespace tarnivel::logic_test
