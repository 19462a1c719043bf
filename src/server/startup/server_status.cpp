// The administrations that GET /status lists for a caller whose session is accepted.
#include <boost/json.hpp>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "server/state/server_cells.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"

namespace tarnivel {
namespace {

// The hash that names the administration's logo, from its settings row; null when it is
// not open or names none.
boost::json::value logo_of(const ServerTables& state, std::uint64_t administration) {
  // The logo sits in the administration's own database, so this opens a second read beside the
  // caller's read of the server database.
  std::shared_ptr<Engine> engine = read_administrations(state, administration);
  if (!engine) return nullptr;
  ReadTransaction reader = begin_read(*engine, TransactionContext{});
  std::optional<SettingsRow> settings = settings_row_of(reader);
  if (!settings) return nullptr;
  // Only a checked cell counts as a logo; an empty cell falls through to null.
  if (const auto* logo = cell(settings->table.table, settings->row, "logo").get_if<Value::Checked>())
    return boost::json::string(logo->text);
  return nullptr;
}

}  // namespace

// An account without access rows gets "[]", while a session that is not accepted gets none, which
// makes the status answer leave the member out. Each access row of the account yields at most one
// entry.
std::optional<std::string> ServerTables::status_administrations(const std::string& authorization) const {
  auto session = authenticate_session(*this, &authorization);
  if (!session) return std::nullopt;
  boost::json::array out;
  ReadTransaction reader = begin_read(*server, TransactionContext{});
  std::optional<FoundTable> access = reader.table_by_name("access");
  std::optional<FoundTable> administrations = reader.table_by_name("administration");
  if (access && administrations) {
    // The index is searched with a reference value, and the span only views it, so the value has
    // to stay alive during the call.
    const Value account = Value::Reference{session->account};
    for (std::uint64_t id : find_server_row_ids(reader, access->number, "account", std::span<const Value>(&account, 1))) {
      std::optional<Row> row = reader.read_row(access->number, id);
      if (!row) continue;
      // An access row that refers to no administration is skipped, not reported.
      std::optional<std::uint64_t> administration = reference_id(cell(access->table, *row, "administration"));
      if (!administration) continue;
      std::optional<Row> held = reader.read_row(administrations->number, *administration);
      // Access alone is not enough: the administration's row must exist and be active, or the
      // entry is left out.
      if (!held || !is_true(cell(administrations->table, *held, "active"))) continue;
      boost::json::object entry;
      entry["id"] = *administration;
      entry["name"] = cell_text(cell(administrations->table, *held, "name"));
      entry["logo"] = logo_of(*this, *administration);
      // Role, employee and logo become null when absent, so each entry carries the same five keys.
      std::optional<std::string_view> role = enum_choice_of(access->table, row->values, "role");
      entry["role"] = role ? boost::json::value(boost::json::string(*role)) : boost::json::value(nullptr);
      const auto* employee = cell(access->table, *row, "employee").get_if<Value::Integer>();
      entry["employee"] = employee ? boost::json::value(employee->value) : boost::json::value(nullptr);
      out.emplace_back(std::move(entry));
    }
  }
  return boost::json::serialize(out);
}

}  // namespace tarnivel
