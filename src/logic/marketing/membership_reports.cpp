/*
 * Builds three reports on memberships from a read transaction: the members in force on a day, a
 * card of one member, and the movements per member type over a period. Each report checks its
 * tables and arguments first and returns an error before it builds any row. The rows are then
 * filtered in memory by state and validity and laid out in the order of the report's columns.
 * Cells are matched to columns by position alone, so a column list and its row builder have to
 * change together.
 */
#include "logic/marketing/membership_reports.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/common/numbering.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The Date argument, or today when absent.
std::expected<std::int32_t, ApiError> date_or_today(const ReportCall& call, std::string_view name) {
  // A value that cannot be read as a date is an error and does not fall back to today. An absent
  // argument comes back as a value that holds no Date, and that is what leads to today's date
  // below.
  auto value = read_argument(call.arguments, name, {Kind::Date, {}});
  if (!value) return std::unexpected(std::move(value.error()));
  if (const auto* day = value->get_if<Value::Date>()) return day->day;
  return call.today;
}

// Null when the cell holds no Validity, which callers must test. The pointer leads into the row,
// so it must not be used once the row has been moved or destroyed.
const Value::Validity* validity_of(const Table& table, const Row& row) {
  return cell(table, row, "valid").get_if<Value::Validity>();
}

std::vector<std::uint64_t> ids_of_member(const ReadTransaction& transaction, const FoundTable& table,
                                         std::uint64_t member) {
  // Needs an index called `member` on the table passed in; membership and group_member both have
  // one. The ids still have to be read, and callers skip those that give no row.
  const std::array<Value, 1> key{Value::Reference{member}};
  return ids_by_index(transaction, table, "member", key);
}

Value word_cell(const ReportCall& call, std::string_view key) { return Value::Text{report_word(call, key)}; }

}  // namespace

// The sort is stable, so several memberships of one member keep the order they came in. Members 7,
// none, 3, 7 become none, 3, 7, 7.
void order_memberships_by_member(std::vector<Row>& memberships, const Table& table) {
  std::stable_sort(memberships.begin(), memberships.end(), [&table](const Row& a, const Row& b) {
    const std::optional<std::uint64_t> left = reference_id(cell(table, a, "member"));
    const std::optional<std::uint64_t> right = reference_id(cell(table, b, "member"));
    return left < right;  // an empty optional orders first
  });
}

std::vector<Value> member_list_row(const Row& membership, const Table& memberships,
                                   const std::optional<FoundTable>& relations, const ReadTransaction& transaction) {
  // Stays empty when the membership names no member, when there is no relation table or when the
  // relation is gone; the membership is listed all the same.
  Value number;
  if (auto member = reference_id(cell(memberships, membership, "member")); member && relations)
    if (std::optional<Row> relation = transaction.read_row(relations->number, *member))
      number = clone_value(cell(relations->table, *relation, "member_number"));
  // These six cells follow the order of the columns that member_list declares.
  return {clone_value(cell(memberships, membership, "member")), std::move(number),
          clone_value(cell(memberships, membership, "type")),   clone_value(cell(memberships, membership, "valid")),
          clone_value(cell(memberships, membership, "state")),  clone_value(cell(memberships, membership, "fee"))};
}

std::expected<ReportResult, ApiError> member_list(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto memberships = transaction.table_by_name("membership");
  auto relations = transaction.table_by_name("relation");
  if (!memberships || !relations) return std::unexpected(missing());
  auto day = date_or_today(call, "date");
  if (!day) return std::unexpected(std::move(day.error()));

  const Table& table = memberships->table;
  std::vector<Row> kept;
  for (Row& membership : transaction.rows_of_table(memberships->number)) {
    // Active and lapsed memberships are listed, and any other state, such as applied or cancelled,
    // is left out even when its validity holds the day.
    if (!is_choice(table, membership.values, "state", "active") &&
        !is_choice(table, membership.values, "state", "lapsed"))
      continue;
    const Value::Validity* valid = validity_of(table, membership);
    // Lapsed memberships pass this test too, so one whose last day lies before the chosen day does
    // not show.
    if (valid == nullptr || !validity_holds(*valid, *day)) continue;
    // The row is moved, which ends the use of `valid`; nothing may read it after this.
    kept.push_back(std::move(membership));
  }
  order_memberships_by_member(kept, table);

  ReportColumn state = report_column("state", {Kind::Enum, {}}, "tables.membership.state");
  // The choices are copied from the table's own column, so the report knows the same states as the
  // table. If the column is not visible, the list stays as report_column made it.
  if (auto position = visible_column_position(table, "state")) state.choices = table.columns[*position].values;
  ReportResult result;
  result.columns = {
      report_column("member", ColumnType::reference("relation"), "tables.membership.member"),
      report_column("member_number", {Kind::Code, {}}, "kinds.member.member_number"),
      report_column("type", ColumnType::reference("member_type"), "tables.membership.type"),
      report_column("valid", {Kind::Validity, {}}, "tables.membership.valid"),
      std::move(state),
      report_column("fee", {Kind::Amount, {}}, "tables.membership.fee"),
  };
  for (const Row& membership : kept) result.rows.push_back(member_list_row(membership, table, relations, transaction));
  return result;
}

// Puts three kinds of row under one set of columns: memberships, then group places, then sales
// documents with an open amount. The member's relation itself is not looked up, so an id without
// any such rows gives an empty card and no error.
std::expected<ReportResult, ApiError> member_card(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto member_argument = read_id_argument(call.arguments, "member");
  if (!member_argument) return std::unexpected(std::move(member_argument.error()));
  // The argument may be malformed, which returned an error above, or absent, which is refused here
  // because a card has no default member.
  if (!*member_argument) return std::unexpected(build_required_error("member"));
  const std::uint64_t member = **member_argument;
  auto memberships = transaction.table_by_name("membership");
  auto types = transaction.table_by_name("member_type");
  if (!memberships || !types) return std::unexpected(missing());

  ReportResult result;
  // General columns, since the row kinds differ: `detail` holds the state of a membership, the
  // role in a group or the date of a document, and `amount` holds a fee or an open amount.
  result.columns = {
      report_column("what", {Kind::Text, {}}, std::nullopt),
      report_column("name", {Kind::Text, {}}, std::nullopt),
      report_column("valid", {Kind::Validity, {}}, std::nullopt),
      report_column("detail", {Kind::Text, {}}, std::nullopt),
      report_column("amount", {Kind::Amount, {}}, std::nullopt),
  };

  const Table& table = memberships->table;
  for (std::uint64_t id : ids_of_member(transaction, *memberships, member)) {
    std::optional<Row> membership = transaction.read_row(memberships->number, id);
    if (!membership) continue;
    // Stays empty if the type is not named or no longer exists, and the membership still gets its
    // row.
    Value name;
    if (auto type_id = reference_id(cell(table, *membership, "type")))
      if (std::optional<Row> type = transaction.read_row(types->number, *type_id))
        name = clone_value(cell(types->table, *type, "name"));
    Value detail;
    // The column is of kind Text, so the state is turned into its report word here, unlike in
    // member_list, which passes the choice on with its list of choices.
    if (auto state = enum_choice_of(table, membership->values, "state"))
      detail = word_cell(call, "tables.membership.state." + std::string(*state));
    result.rows.push_back({word_cell(call, "tables.membership.type"), std::move(name),
                           clone_value(cell(table, *membership, "valid")), std::move(detail),
                           clone_value(cell(table, *membership, "fee"))});
  }

  auto groups = transaction.table_by_name("member_group");
  auto places = transaction.table_by_name("group_member");
  // Group tables are optional: without them the card leaves the section out, whereas missing
  // memberships or types end the report with an error.
  if (groups && places) {
    for (std::uint64_t id : ids_of_member(transaction, *places, member)) {
      std::optional<Row> place = transaction.read_row(places->number, id);
      if (!place) continue;
      Value name;
      if (auto group_id = reference_id(cell(places->table, *place, "group")))
        if (std::optional<Row> group = transaction.read_row(groups->number, *group_id))
          name = clone_value(cell(groups->table, *group, "name"));
      result.rows.push_back({word_cell(call, "tables.group_member.group"), std::move(name),
                             clone_value(cell(places->table, *place, "valid")),
                             clone_value(cell(places->table, *place, "role")), Value()});
    }
  }

  // Documents are shown only if the table has both columns, as `client` selects the rows and
  // `open` decides whether they matter.
  if (auto documents = table_having_columns(transaction.catalogue().tables, "sales_document", {"client", "open"})) {
    const Table& documents_table = documents->table;
    // Reads every sales document to find those of one client, so the cost grows with the whole
    // table and not with the member's share of it.
    for (const Row& document : transaction.rows_of_table(documents->number)) {
      if (cell(documents_table, document, "client") != Value(Value::Reference{member})) continue;
      const Value& open = cell(documents_table, document, "open");
      // A negative open amount differs from 0 and is therefore shown as well.
      if (cell_decimal(open) == 0) continue;  // also every cell that holds no decimal
      Value date;
      // Written out as text because `detail` is a text column; a document without a date leaves it
      // empty.
      if (const auto* day = cell(documents_table, document, "date").get_if<Value::Date>())
        date = Value::Text{format_date(day->day)};
      result.rows.push_back({word_cell(call, "tables.sales_document"),
                             Value::Text{serial_number_text(cell(documents_table, document, "number")).value_or("")},
                             Value(), std::move(date), clone_value(open)});
    }
  }
  return result;
}

// The cells follow the column order of members_in_out: type, start, joined, left, end.
std::vector<Value> members_in_out_row(std::uint64_t type, const MembersInOut& counts) {
  return {Value::Reference{type}, Value::Integer{counts.at_start}, Value::Integer{counts.joined},
          Value::Integer{counts.left}, Value::Integer{counts.at_end}};
}

// Counts memberships, not people. When one ends on 30 June and its renewal starts on 1 July, a
// period holding both days counts one left and one joined. Both dates default to today, each on
// its own.
std::expected<ReportResult, ApiError> members_in_out(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto memberships = transaction.table_by_name("membership");
  if (!memberships) return std::unexpected(missing());
  auto from = date_or_today(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = date_or_today(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  // Ordered by type id, which gives the rows of the report their order.
  std::map<std::uint64_t, MembersInOut> by_type;
  const Table& table = memberships->table;
  for (const Row& membership : transaction.rows_of_table(memberships->number)) {
    // Applied and cancelled memberships never count. Lapsed ones must stay in, or a membership
    // that ran out during the period would be missing from `left`.
    if (is_choice(table, membership.values, "state", "applied") ||
        is_choice(table, membership.values, "state", "cancelled"))
      continue;
    auto type = reference_id(cell(table, membership, "type"));
    const Value::Validity* valid = validity_of(table, membership);
    if (!type || valid == nullptr) continue;
    // Creates the counters at zero on first use, so a type gets a row as soon as one membership
    // qualifies, even if that lies wholly outside the period and all four counts remain 0.
    MembersInOut& counters = by_type[*type];
    if (validity_holds(*valid, *from)) ++counters.at_start;
    // Both days of the period are inclusive. For 1 January to 31 December, a membership from 1
    // March to 30 June adds one to joined and one to left, and nothing to at_start or at_end.
    if (*from <= valid->from && valid->from <= *to) ++counters.joined;
    // A membership without a last day is never counted as left.
    if (valid->to && *from <= *valid->to && *valid->to <= *to) ++counters.left;
    if (validity_holds(*valid, *to)) ++counters.at_end;
  }

  ReportResult result;
  result.columns = {
      report_column("type", ColumnType::reference("member_type"), "tables.membership.type"),
      report_column("at_start", {Kind::Integer, {}}, std::nullopt),
      report_column("joined", {Kind::Integer, {}}, std::nullopt),
      report_column("left", {Kind::Integer, {}}, std::nullopt),
      report_column("at_end", {Kind::Integer, {}}, std::nullopt),
  };
  for (const auto& [type, counters] : by_type) result.rows.push_back(members_in_out_row(type, counters));
  return result;
}

}  // namespace tarnivel
