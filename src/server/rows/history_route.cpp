#include "server/rows/history_route.h"

#include <boost/json.hpp>

#include <map>
#include <optional>
#include <string>

#include "engine/db/row_history.h"
#include "engine/tables/row_masking.h"
#include "engine/db/transactions.h"
#include "logic/core/role_rights.h"
#include "logic/core/row_json.h"
#include "server/rows/rows_server.h"
#include "server/rows/table_rights.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The text of a Text, Code or Checked cell of the first visible column of that name.
std::optional<std::string> text_cell(const Table& table, const Row& row, std::string_view column) {
  auto position = visible_column_position(table, column);
  if (!position || *position >= row.values.size()) return std::nullopt;
  const Value& cell = row.values[*position];
  if (const auto* t = cell.get_if<Value::Text>()) return t->text;
  if (const auto* t = cell.get_if<Value::Code>()) return t->text;
  if (const auto* t = cell.get_if<Value::Checked>()) return t->text;
  return std::nullopt;
}

// Account id -> its e-mail address ("" when it holds none).
std::map<std::uint64_t, std::string> account_emails(Engine& server) {
  std::map<std::uint64_t, std::string> emails;
  ReadTransaction reader = begin_read(server, TransactionContext{});
  auto account = find_table(reader.catalogue().tables, "account");
  if (!account) return emails;
  const std::vector<std::string> no_roles;
  MaskedRowScan scan{scan_rows_at_snapshot(reader.snapshot(), reader.catalogue().tables, account->number), &no_roles};
  while (auto row = next_row_masked(scan)) {
    emails[row->id] = text_cell(account->table, *row, "email").value_or("");
  }
  return emails;
}

}  // namespace

std::expected<boost::json::array, ApiError> row_history_json(const RowsServer& server, const TransactionContext& caller,
                                                             Engine& administration, std::string_view table_name,
                                                             std::uint64_t id) {
  ReadTransaction reader = begin_read(administration, caller);
  auto found = readable_administration_table(server.rights, caller.roles, reader.catalogue(), table_name);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::vector<Table>& tables = reader.catalogue().tables;
  auto versions = read_row_history(reader, found->number, id);
  if (!versions || versions->empty()) return std::unexpected(make_error(404, "missing"));

  std::map<std::uint64_t, std::string> emails = account_emails(server.server);
  auto relation = find_table(tables, "relation");

  boost::json::array answer;
  answer.reserve(versions->size());
  for (const HistoryEntry& version : *versions) {
    boost::json::value who = nullptr;
    bool named = false;
    if (version.header.employee && relation) {
      ReadTransaction own = begin_read(administration, TransactionContext{});
      if (auto person = own.read_row(relation->number, *version.header.employee)) {
        who = text_cell(relation->table, *person, "name").value_or("");
        named = true;
      }
    }
    if (!named) {
      auto email = emails.find(version.header.account);
      if (email != emails.end()) who = email->second;
    }
    boost::json::object entry;
    entry["tx"] = version.header.tx;
    entry["at"] = format_timestamp(version.header.at);
    entry["who"] = std::move(who);
    entry["origin"] = origin_word(version.header.origin);
    entry["reason"] = version.header.reason ? boost::json::value(*version.header.reason) : boost::json::value(nullptr);
    entry["row"] = version.row ? boost::json::value(row_to_json(tables, found->number, *version.row))
                               : boost::json::value(nullptr);
    answer.push_back(std::move(entry));
  }
  return answer;
}

}  // namespace tarnivel
