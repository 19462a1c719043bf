// The seed file given by --seed: one new administration made at start, with rows.
//
// One JSON object; its members in document order:
//   "onboarding"       question path -> option: the new administration's onboarding answers
//   "server." + table  array of row objects for the server table `table`
//   any other name     array of row objects for the new administration's table of that name
// Row objects are those of rows_from_json.h, written without a language and not recorded
// in `shipped`. The administration's name and language come from the first row of
// "settings" ("name" when it is a text that is not all white space; "language" when it
// is a text).
#pragma once

#include <boost/json/object.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/db/transactions.h"
#include "release/rows_from_json.h"

namespace tarnivel {

struct Release;

struct SeedFile {
  boost::json::object answers;      // {} without "onboarding"
  RowBatch server_rows;             // table names without "server."
  RowBatch administration_rows;
  std::optional<std::string> name;  // as written
  std::optional<std::string> language;
};

// Faults, before anything is written:
//   path + ": " + the system's or the JSON reader's text
//   "a seed is an object, table → rows"
//   "onboarding: question → option"
//   name + ": a list of rows"
std::expected<SeedFile, std::string> read_seed_file(const std::string& path);
// The same for the file's text (`path` names it in messages).
std::expected<SeedFile, std::string> parse_seed_file(std::string_view text, const std::string& path);

// The seed checked whole against the release before anything is written: its server
// rows against the server's tables (faults "server." + the text), its administration's
// rows against the administration's, in the forms of check_row_batch.
std::expected<void, std::string> check_seed(const SeedFile& seed, const Release& release);

// The name of an administration whose seed names none: the release's client word
// "app.product" in `language`, when that is a text, else the release's product.
std::string seed_fallback_name(const Release& release, std::string_view language);

// The caller of every transaction that writes seed rows: account 0, origin Import,
// every role of the release in name order, reason "seed".
TransactionContext seed_caller_context(const Release& release);

}  // namespace tarnivel
