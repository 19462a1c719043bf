/*
 * Answers a rows query: finds the table the body names, settles the caller's access, and hands the
 * reading to query evaluation. Both entry points run through run_query_where and differ only in
 * `short_only`. After resolve_table the path splits: a server table is read from the server's own
 * engine, any other from the administration's. What the caller may not see travels beside the
 * client's request as extra conditions, left-out columns or a row check.
 */
#include "server/rows/query_route.h"

#include <boost/json.hpp>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "release/client_schema.h"
#include "release/release_document.h"
#include "logic/core/role_rights.h"
#include "server/rows/query_eval.h"
#include "server/rows/query_filter.h"
#include "server/rows/rows_server.h"
#include "server/state/server_row_json.h"
#include "server/rows/table_rights.h"

namespace tarnivel {

namespace {

// Columns of server tables that the server keeps to itself (password hashes, token
// digests) are never shown, so a filter or sort on them must not reveal them either:
// they answer as columns the table lacks.
std::expected<void, ApiError> refuse_private_columns(const Release& release, std::string_view table,
                                                     const boost::json::object& body) {
  // This is the same error read_filter and read_sort give for a name they cannot resolve, so the
  // reply does not tell a private column from an absent one.
  auto unknown = [](std::string_view name) { return std::unexpected(set_error_column(make_error(400, "unknown"), name)); };
  if (const auto* filter = body.if_contains("filter"); filter != nullptr && filter->is_object())
    for (const auto& member : filter->get_object()) {
      std::string_view name(member.key().data(), member.key().size());
      if (is_private_column(release, table, name)) return unknown(name);
    }
  if (const auto* sort = body.if_contains("sort"); sort != nullptr && sort->is_array())
    for (const auto& element : sort->get_array()) {
      const auto* object = element.if_object();
      const auto* key = object != nullptr ? object->if_contains("key") : nullptr;
      // Malformed elements are passed over here and left for read_sort to refuse.
      if (key == nullptr || !key->is_string()) continue;
      std::string_view name(key->get_string().data(), key->get_string().size());
      if (is_private_column(release, table, name)) return unknown(name);
    }
  return {};
}

using QueryAnswer = std::expected<std::optional<std::string>, ApiError>;

// filter_rows, or with `short_only` filter_rows_if_short.
QueryAnswer filter_query_rows(bool short_only, const ReadTransaction& transaction, std::uint32_t table,
                              const boost::json::object& request, std::vector<FilterCondition> extra,
                              const SealingKey& key, std::int32_t today, const Zone& zone,
                              std::span<const std::string> left_out = {}, const RowSeen& seen = {}) {
  if (short_only)
    return filter_rows_if_short(transaction, table, request, std::move(extra), key, today, zone, left_out, seen);
  // filter_rows has no "not short" outcome, so a success here is always a filled optional;
  // run_query relies on that.
  auto reply = filter_rows(transaction, table, request, std::move(extra), key, today, zone, left_out, seen);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(*reply);
}

// run_query; with `short_only`, none for a query that is not short.
QueryAnswer run_query_where(bool short_only, const RowsServer& server, bool administrator,
                            const TransactionContext& caller, Engine& administration, std::uint64_t administration_id,
                            const boost::json::object& body) {
  // The catalogue, the day and the zone all come from this reader. It must live until the reply is
  // built, because `table`, `tables` and the row check refer into its catalogue.
  ReadTransaction reader = begin_read(administration, caller);
  TodayAndZone today = today_for_administration(reader);

  std::optional<std::string> kind;
  std::string table_name;
  // "kind" wins when both members are given. A "kind" that is not a string is passed over in
  // favour of "table", while an unknown one is refused.
  if (const auto* k = body.if_contains("kind"); k != nullptr && k->is_string()) {
    kind = std::string(k->get_string());
    auto found = server.release.kinds.find(*kind);
    if (found == server.release.kinds.end()) return std::unexpected(make_error(404, "missing"));
    table_name = found->second;
  } else if (const auto* t = body.if_contains("table"); t != nullptr && t->is_string()) {
    table_name = std::string(t->get_string());
  } else {
    return std::unexpected(set_error_column(make_error(400, "required"), "table"));
  }

  // An error here ends the request before its filter is looked at. The resulting `number` is a
  // position in the server's catalogue when `server` is set, else in the administration's.
  auto resolved = resolve_table(server.server, server.rights, administrator, caller.roles, reader.catalogue(),
                                administration_id, table_name);
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  std::vector<FilterCondition> extra;
  if (resolved->server) {
    // Needed beside the left-out columns below, which shape only the rows of the reply and not
    // what may be filtered or sorted on.
    if (auto refused = refuse_private_columns(server.release, resolved->name, body); !refused)
      return std::unexpected(std::move(refused.error()));
    ReadTransaction server_reader = begin_read(server.server, TransactionContext{});
    // The restriction is a column position with the one value allowed there. Added as a condition,
    // it holds beside the client's filter: asking for a different value in that column matches
    // nothing.
    if (resolved->restriction) {
      std::vector<Value> values;
      values.push_back(resolved->restriction->second);
      extra.push_back({resolved->restriction->first, FilterCondition::OneOf{std::move(values)}});
    }
    return filter_query_rows(short_only, server_reader, resolved->number, body, std::move(extra), server.key,
                             today.today, today.zone, private_columns_of(server.release, resolved->name));
  }

  // The kind gave only the table's name, so the rows are narrowed to it by a condition on the kind
  // column. A table without that column or that enum value answers 404, like an unknown kind.
  if (kind) {
    const Table& table = reader.catalogue().tables[resolved->number];
    auto column = kind_column_position(table);
    auto choice = enum_value_by_name(table, "kind", *kind);
    if (!column || !choice) return std::unexpected(make_error(404, "missing"));
    std::vector<Value> values;
    values.push_back(std::move(*choice));
    extra.push_back({*column, FilterCondition::OneOf{std::move(values)}});
  }
  const std::vector<Table>& tables = reader.catalogue().tables;
  const std::uint32_t number = resolved->number;
  // Stays empty for tables other than "attachment", and an empty function means no check per row.
  RowSeen seen;
  if (tables[number].name == "attachment")
    seen = [&](const Row& row) {
      // The lambda holds references to locals and parameters of this function, so it must not be
      // kept beyond the call below.
      return may_see_attached_row(server.rights, caller.roles, tables, number, row.values);
    };
  return filter_query_rows(short_only, reader, number, body, std::move(extra), server.key, today.today, today.zone,
                           {}, seen);
}

}  // namespace

// The second dereference needs no check, since with `short_only` false a success holds a string.
std::expected<std::string, ApiError> run_query(const RowsServer& server, bool administrator,
                                               const TransactionContext& caller, Engine& administration,
                                               std::uint64_t administration_id, const boost::json::object& body) {
  auto reply = run_query_where(false, server, administrator, caller, administration, administration_id, body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(**reply);
}

// After a none the same arguments can go to run_query: `body` is not changed, and the extra
// conditions are built anew on each call.
std::expected<std::optional<std::string>, ApiError> run_query_if_short(
    const RowsServer& server, bool administrator, const TransactionContext& caller, Engine& administration,
    std::uint64_t administration_id, const boost::json::object& body) {
  return run_query_where(true, server, administrator, caller, administration, administration_id, body);
}

// Order and duplicates are kept, so [7, 7] gives "7" twice, and an empty array gives an empty
// list. One element that is negative, fractional or text refuses the whole list, with a plain
// message rather than an ApiError.
std::expected<std::vector<std::string>, std::string> id_list_texts(const boost::json::array& value) {
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    auto id = json_whole_u64(element);
    if (!id) return std::unexpected(std::string("ids: whole numbers"));
    texts.push_back(std::to_string(*id));
  }
  return texts;
}

}  // namespace tarnivel
