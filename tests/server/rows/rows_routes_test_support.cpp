/*
 * Builds the server state that the rows route tests run against, on top of the rows fixture's two
 * engines. The constructor puts the fixture's release, rights and key into the state and registers
 * the administration engine under 1; session writes to the server engine, add to the
 * administration's. Holding flushes runs through one shared block: hold_flushes installs a flush
 * that reports itself and sleeps, wait_flushing watches for the report, release_flushes wakes the
 * sleeper. hold_flushes has to come first, or there is nothing to wait for.
 */
#include "server/rows/rows_routes_test_support.h"

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "crypto/codes.h"
#include "server/state/account_rows.h"
#include "server/state/rows_json.h"
#include "server/rows/rows_test_support.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/state/value_context_impl.h"

namespace tarnivel::rows_route_test {

using namespace rows_test;

// What holds administration 1's flushes: shared with the flush, which may outlive the
// server's fixture inside an engine still held elsewhere.
struct FlushHold {
  std::mutex mutex;
  std::condition_variable changed;
  bool flushing = false;
  // Neither flag is ever set back, so once this is true later flushes pass straight through.
  bool released = false;
};

struct RoutesServer::Impl {
  std::shared_ptr<FlushHold> hold = std::make_shared<FlushHold>();
  RowsFixture fx;
  // Declared after fx and so destroyed before it: the state lets go of its engines before the
  // fixture removes their directory.
  std::shared_ptr<ServerTables> state;
  std::uint64_t sessions = 0;
};

RoutesServer::RoutesServer() : impl_(std::make_unique<Impl>()) {
  RowsFixture& fx = impl_->fx;
  auto rules = std::make_shared<SchemaRules>();
  rules->rights = fx.rights;
  rules->auto_columns = fx.auto_columns;
  impl_->state = std::make_shared<ServerTables>(fx.dir, fx.release, fx.server, 4730, false, "", fx.key, rules);
  RowsFixture::add(*fx.server, "administration", {{"name", text("One")}});
  impl_->state->administrations.insert(1, fx.administration);
}

RoutesServer::~RoutesServer() = default;

std::shared_ptr<ServerTables> RoutesServer::state() const { return impl_->state; }

std::string RoutesServer::session(std::optional<std::string_view> role, bool administrator, std::int64_t idle_micros) {
  Engine& server = *impl_->fx.server;
  std::string token = "TOKEN-" + std::to_string(++impl_->sessions);
  std::uint64_t account = RowsFixture::add(server, "account", {{"email", text(token + "@example.nl")},
                                                               {"administrator", Value(Value::Boolean{administrator})},
                                                               {"active", Value(Value::Boolean{true})}});
  // The row keeps only the token's digest; the plain token, such as TOKEN-1 for the first call,
  // goes back to the caller.
  RowsFixture::add(server, "session", {{"token", token_digest(token)}, {"account", ref(account)},
                                       {"seen", Value(Value::Timestamp{now_micros() - idle_micros})}});
  if (role) {
    FoundTable access = RowsFixture::table_of(server, "access");
    // Finds the role's position among the column's enum values: "accountant" gives 1. The role
    // must be one of the release's names, since the search simply stops at the end of the list.
    std::uint16_t index = 0;
    const Column& column = access.table.columns[*visible_column_position(access.table, "role")];
    while (index < column.values.size() && column.values[index] != *role) ++index;
    RowsFixture::add(server, "access", {{"account", ref(account)}, {"administration", ref(1)}, {"role", choice(index)}});
  }
  return token;
}

std::uint64_t RoutesServer::add(std::string_view table, std::string_view cells) {
  Engine& engine = *impl_->fx.administration;
  WriteTransaction write = begin_write(engine, TransactionContext{});
  auto found = write.table_by_name(table);
  if (!found) throw Stop("no table " + std::string(table));
  const std::vector<Table>& tables = write.catalogue().tables;
  std::vector<Value> values(found->table.columns.size());
  ServerValueContext context(tables, impl_->fx.key);
  // With both roles the restricted cells can be given too: note asks for owner, a person's tax_id
  // for accountant.
  std::vector<std::string> roles = {"owner", "accountant"};
  auto parsed = parse_row_values(tables, found->number, values, boost::json::parse(cells).as_object(), roles, context);
  if (!parsed) throw Stop("cells: " + render_error_body(parsed.error()));
  std::uint64_t id = add_row(write, found->number, std::move(values));
  auto done = commit(std::move(write));
  if (!done) throw Stop("commit: " + engine_error_text(done.error()));
  return id;
}

void RoutesServer::hold_flushes() {
  // The lambda captures this copy and not impl_, so it stays valid after the RoutesServer is gone.
  std::shared_ptr<FlushHold> hold = impl_->hold;
  impl_->fx.administration->log.lock()->flusher->set_flush([hold](const File& segment) -> IoResult {
    {
      // The lock is dropped before the sync below. The wait has no time limit, so a test that
      // holds flushes must release them.
      std::unique_lock lock(hold->mutex);
      hold->flushing = true;
      hold->changed.notify_all();
      hold->changed.wait(lock, [&] { return hold->released; });
    }
    return segment.sync_data();
  });
}

bool RoutesServer::wait_flushing() {
  std::unique_lock lock(impl_->hold->mutex);
  return impl_->hold->changed.wait_for(lock, std::chrono::seconds(20), [&] { return impl_->hold->flushing; });
}

void RoutesServer::release_flushes() {
  std::lock_guard lock(impl_->hold->mutex);
  impl_->hold->released = true;
  impl_->hold->changed.notify_all();
}

}  // namespace tarnivel::rows_route_test
