/*
 * Makes one administration from a seed file in a fixed order: read the file, look for the name,
 * check the seed, write the server rows, create the administration, apply the onboarding answers,
 * write the administration's rows. The name lookup comes before the check and before any write, so
 * a start with a name already present ends there. A failure in the two steps after the creation
 * undoes the creation, but not the server rows. The result then drives the checkpoint and the
 * printed line, which both branch on there_already.
 */
#include "server/administrations/seed_administration.h"

#include <boost/json.hpp>

#include "engine/db/transactions.h"
#include "engine/pages/page_store.h"
#include "logic/core/lookups.h"
#include "release/rows_from_json.h"
#include "release/seed_file.h"
#include "server/administrations/administrations.h"
#include "server/state/server_state.h"

namespace tarnivel {
namespace {

// The accounts that own a seeded administration: every administrator, in id order.
std::vector<std::uint64_t> administrator_accounts(ServerTables& state) {
  TransactionContext context;
  context.origin = Origin::System;
  ReadTransaction reader = begin_read(*state.server, context);
  std::vector<std::uint64_t> out;
  std::optional<FoundTable> account = reader.table_by_name("account");
  // Without the table or the column the list of owners is empty; that is not reported as an error.
  if (!account) return out;
  std::optional<std::size_t> flag = visible_column_position(account->table, "administrator");
  if (!flag) return out;
  // The column's position is tested against each row's own length before it is used as an index. A
  // short row, or a value that is not a Boolean, counts as no administrator.
  for (const Row& row : reader.rows_of_table(account->number))
    if (*flag < row.values.size())
      if (const auto* b = row.values[*flag].get_if<Value::Boolean>(); b && b->value) out.push_back(row.id);
  return out;
}

// The first administration of the server table `administration` whose name is `name`.
std::optional<std::uint64_t> administration_named(ServerTables& state, std::string_view name) {
  TransactionContext context;
  context.origin = Origin::System;
  ReadTransaction reader = begin_read(*state.server, context);
  std::optional<FoundTable> administration = reader.table_by_name("administration");
  if (!administration) return std::nullopt;
  std::optional<std::size_t> column = visible_column_position(administration->table, "name");
  if (!column) return std::nullopt;
  // The name must match in full. Rows too short to reach the column, or with something other than
  // text in it, are passed over.
  for (const Row& row : reader.rows_of_table(administration->number))
    if (*column < row.values.size())
      if (const auto* text = row.values[*column].get_if<Value::Text>(); text && text->text == name) return row.id;
  return std::nullopt;
}

}  // namespace

std::expected<SeedResult, std::string> read_seed(ServerTables& state, const std::string& path) {
  auto seed = read_seed_file(path);
  if (!seed) return std::unexpected(seed.error());

  const std::string fallback_language = default_language(state.release);
  // The fallback name is taken in the default language, even when the seed sets a language of its
  // own.
  const std::string name = seed->name ? *seed->name : seed_fallback_name(state.release, fallback_language);
  const std::string language = seed->language ? *seed->language : fallback_language;
  if (auto there = administration_named(state, name)) return SeedResult{name, *there, 0, true};
  // Checked whole before the first row is written, so that a seed the release does not
  // take leaves nothing behind.
  if (auto checked = check_seed(*seed, state.release); !checked) return std::unexpected(path + ": " + checked.error());

  std::uint64_t rows = 0;
  if (!seed->server_rows.empty()) {
    // These rows go in before the administration exists, so a failure here has no administration
    // to remove.
    auto wrote = record_shipped_rows(*state.server, state.key, seed_caller_context(state.release), seed->server_rows,
                                     std::nullopt, false);
    if (!wrote) return std::unexpected("server." + wrote.error());
    rows += *wrote;
  }

  auto made = create_administration(state, name, language, administrator_accounts(state));
  if (!made) return std::unexpected("the administration: " + api_error_text(made.error()));

  auto onboarded = apply_onboarding(state, *made->engine, made->id, seed_caller_context(state.release), seed->answers,
                                    Origin::Import);
  if (!onboarded) {
    std::string text = "onboarding: " + api_error_text(onboarded.error());
    // This handle on the engine is let go before the removal, so that the function does not itself
    // keep the engine in use while its administration is taken away. The error text was built
    // beforehand.
    made->engine.reset();
    remove_administration(state, made->id);
    return std::unexpected(std::move(text));
  }

  auto wrote = record_shipped_rows(*made->engine, state.key, seed_caller_context(state.release),
                                   seed->administration_rows, std::nullopt, false);
  if (!wrote) {
    made->engine.reset();
    remove_administration(state, made->id);
    return std::unexpected(wrote.error());
  }
  // Adds to the server rows: 3 of those and 40 here give 43. What the creation and the onboarding
  // wrote is not counted.
  rows += *wrote;
  return SeedResult{name, made->id, rows};
}

void make_seed_durable(const ServerTables& state, const SeedResult& result) {
  if (result.there_already) return;
  // The engine is looked up again by id, since the result carries no handle; when none is found
  // there is nothing to checkpoint.
  std::shared_ptr<Engine> engine = state.administrations.find(result.id);
  if (!engine) return;
  // A failure leaves it to the next commit or sweep: the log has the seed.
  (void)checkpoint_pages(engine->store);
}

std::string seed_line(const SeedResult& result) {
  if (result.there_already)
    return "the seed's administration " + std::to_string(result.id) + ", " + result.name +
           " is there already; nothing seeded";
  return "seeded administration " + std::to_string(result.id) + ", " + result.name + ": " +
         std::to_string(result.rows) + " rows";
}

}  // namespace tarnivel
