/*
 * Adds pairing rows, lists the open ones and brings the administrator's enrolment code to the
 * console. create_pairing only adds a row to its caller's transaction, so a code commits together
 * with the rest of the work it belongs to, while create_enrol_pairing gives it a transaction of
 * its own. ensure_enrolment_code joins the parts: it looks for accounts, then for an open
 * enrolment pairing, and makes and prints a code only when it finds neither.
 */
#include "server/accounts/enrol_pairing.h"

#include <cstdio>

#include "crypto/codes.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "release/release_json.h"
#include "server/state/pace_limits.h"
#include "server/state/server_cells.h"
#include "server/state/server_state.h"
#include "types/stop.h"
#include "types/utf8.h"

namespace tarnivel {

namespace {

// The Enum cell of the choice among the values of the table's visible column; a release
// without them stops with `missing`.
Value choice_of(const Table& table, std::string_view column, std::string_view choice, const char* missing) {
  std::optional<std::size_t> p = visible_column_position(table, column);
  if (!p) throw Stop(missing);
  const std::vector<std::string>& values = table.columns[*p].values;
  // An Enum cell holds the position of the choice in the column's list, so the second value in the
  // list gives 1. The comparison is exact, including case.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == choice) return Value::Enum{static_cast<std::uint16_t>(i)};
  throw Stop(missing);
}

// Text of white space alone gives an empty string. For "  box\n", begin is 2 and end is 4, so
// three characters, "box", are kept.
std::string trimmed(std::string_view text) {
  const char* space = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(space);
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

std::string create_pairing(const ServerTables& state, WriteTransaction& transaction, std::string_view purpose,
                           std::int64_t expires, std::optional<std::uint64_t> account,
                           std::optional<std::uint64_t> invitation) {
  std::string code = random_code(2);
  std::optional<FoundTable> pairing = transaction.table_by_name("pairing");
  if (!pairing) throw Stop("pairing");
  Value purpose_cell = choice_of(pairing->table, "purpose", purpose, "a purpose");
  std::vector<std::pair<std::string_view, Value>> values;
  values.emplace_back("purpose", std::move(purpose_cell));
  // The sealed text is the normal form, while the caller gets the code as random_code wrote it;
  // whatever is later compared with the unsealed text must be normalised too.
  values.emplace_back("code", Value::Secret{seal(state.key, normalise_code(code))});
  values.emplace_back("expires", Value::Timestamp{expires});
  // An absent reference is left out of the row. A device pairing names its account, an
  // invitation's pairing names the invitation, and an enrolment pairing names neither.
  if (account) values.emplace_back("account", Value::Reference{*account});
  if (invitation) values.emplace_back("invitation", Value::Reference{*invitation});
  add_row(transaction, pairing->number, row_from_named_values(pairing->table, std::move(values)));
  return code;
}

std::vector<OpenPairing> find_open_pairings(const ServerTables& state, const ReadTransaction& reader) {
  std::optional<FoundTable> pairing = reader.table_by_name("pairing");
  if (!pairing) throw Stop("pairing");
  Value open = choice_of(pairing->table, "state", "open", "open");
  // One time is taken for the whole list, so that every row is judged at the same moment.
  std::int64_t now = now_micros();
  std::vector<OpenPairing> out;
  for (std::uint64_t id : find_server_row_ids(reader, pairing->number, "state", {&open, 1}))
    if (auto found = open_pairing_by_id(reader, pairing->number, pairing->table, now, state.key, id))
      out.push_back(std::move(*found));
  return out;
}

std::expected<std::string, std::string> create_enrol_pairing(const ServerTables& state) {
  TransactionContext context;
  // No account stands behind this write, so it carries account 0 and the system as its origin.
  context.account = 0;
  context.origin = Origin::System;
  WriteTransaction transaction = begin_write(*state.server, std::move(context));
  std::string code = create_pairing(state, transaction, "enrol", add_micros(now_micros(), in_micros(kEnrolPairingLife)), std::nullopt,
                                    std::nullopt);
  auto committed = commit(std::move(transaction));
  // The code is dropped when the commit fails, so none is printed that has no row.
  if (!committed) return std::unexpected(engine_error_text(committed.error()));
  return code;
}

std::expected<void, std::string> ensure_enrolment_code(const ServerTables& state) {
  if (state.has_accounts()) return {};
  {
    // The block ends the read transaction before create_enrol_pairing opens its write. An
    // enrolment code that is still open is enough to return, and it is not printed again.
    ReadTransaction reader = begin_read(*state.server, TransactionContext{});
    for (const OpenPairing& pairing : find_open_pairings(state, reader))
      if (pairing.purpose == "enrol") return {};
  }
  auto code = create_enrol_pairing(state);
  if (!code) return std::unexpected(code.error());
  print_pairing_code(state, *code);
  return {};
}

std::string pairing_code_lines(std::uint16_t port, std::string_view code) {
  // The lifetime is written out in the text, so it must be changed together with
  // kEnrolPairingLife.
  return "Pairing code for the administrator: " + std::string(code) + "\n  at " + host_name(port) +
         ", good for ten minutes and three attempts.\n";
}

void print_pairing_code(const ServerTables& state, std::string_view code) {
  std::string lines = pairing_code_lines(state.port, code);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  // Flushed so that the code appears at once even when the output is buffered, as it is into a
  // pipe or a file.
  std::fflush(stdout);
}

std::string host_name(std::uint16_t port) {
  std::string host;
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    std::optional<std::string> value = environment_variable(name);
    if (value && is_valid_utf8(*value)) {
      host = std::move(*value);
      break;
    }
  }
  if (host.empty()) {
    if (auto file = read_file("/etc/hostname")) host = trimmed(*file);
    else host = "this-machine";
  }
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return "https://" + host + ":" + std::to_string(port);
}

}  // namespace tarnivel
