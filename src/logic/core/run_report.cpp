/*
 * Runs a named report and turns its typed result into the client's JSON. The refusals come first
 * and touch no data. Then one read transaction serves the lookup of today's date, the module's
 * handler and the rendering of the cells, so the whole answer describes a single state of the
 * books. The handler's columns drive the rest: they give each cell its type and choices and limit
 * how many cells of a row are shown.
 */
#include "logic/core/run_report.h"

#include <boost/json.hpp>

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/logic_state.h"
#include "logic/core/lookups.h"
#include "logic/core/row_json.h"
#include "release/release_document.h"
#include "types/client_json.h"

namespace tarnivel {
namespace {

// Both refusals carry the same code and field, so the status alone tells a name the release does
// not define (400) from one that no module handles (501).
ApiError unknown_report(std::uint16_t status, std::string_view name) {
  return add_error_field(make_error(status, "unknown"), "report", boost::json::string(name));
}

boost::json::array columns_json(const Release& release, std::string_view language,
                                const std::vector<ReportColumn>& columns) {
  boost::json::array out;
  for (const ReportColumn& column : columns) {
    boost::json::object object;
    object["key"] = column.key;
    object["type"] = column_type_word(column.type);
    object["label"] = column.label ? word_in_language(release, language, *column.label) : std::string(column.key);
    // A Reference cell points into another table, so the column has to say which one.
    if (column.type.kind == ColumnType::Kind::Reference) object["table"] = column.type.param;
    out.push_back(std::move(object));
  }
  return out;
}

}  // namespace

ReportColumn report_column(std::string_view key, ColumnType type, std::optional<std::string_view> label) {
  ReportColumn column;
  column.type = std::move(type);
  if (label) column.label = std::string(*label);
  column.key = key;
  return column;
}

// Keys that were not set are left out instead of sent as null: a mark with just level 2 gives
// {"level": 2}, and one with nothing set gives an empty object.
boost::json::object report_mark_json(const ReportMark& mark) {
  boost::json::object object;
  if (mark.line) object["line"] = *mark.line;
  if (mark.level != 0) object["level"] = static_cast<std::uint64_t>(mark.level);
  if (mark.section) object["section"] = *mark.section;
  if (mark.target) {
    boost::json::object ref;
    ref["table"] = mark.target->first;
    ref["id"] = mark.target->second;
    object["ref"] = std::move(ref);
  }
  return object;
}

std::expected<boost::json::object, ApiError> run_report(const LogicState& server, Engine& database,
                                                        const TransactionContext& caller, std::string_view language,
                                                        std::string_view name, const boost::json::object& arguments) {
  const auto& reports = server.release.reports;
  // The release's list decides first, so a handler that a module registers stays out of reach
  // until the release names the report.
  if (std::find(reports.begin(), reports.end(), name) == reports.end()) {
    return std::unexpected(unknown_report(400, name));
  }
  ReportHandler handler = find_report_handler(server.modules, name);
  if (!handler) return std::unexpected(unknown_report(501, name));
  if (!may_run_report(server.rights, caller.roles, name)) return std::unexpected(make_error(403, "role"));

  ReadTransaction reader = begin_read(database, caller);
  std::int32_t today = today_for_administration(reader).today;
  ReportCall call{std::string(language), reader, server, database, name, arguments, today};
  auto result = handler(call);
  if (!result) return std::unexpected(std::move(result.error()));

  TablesValueContext context(reader.catalogue().tables);
  boost::json::object answer;
  answer["columns"] = columns_json(server.release, language, result->columns);
  boost::json::array rows;
  for (const std::vector<Value>& row : result->rows) {
    boost::json::array cells;
    // The shorter length guards both lookups below: with three columns, a row of five cells gives
    // three and a row of two gives two.
    std::size_t count = std::min(row.size(), result->columns.size());
    for (std::size_t i = 0; i < count; ++i) {
      const ReportColumn& column = result->columns[i];
      cells.push_back(render_value_json(column.type, column.choices, row[i], context));
    }
    rows.push_back(std::move(cells));
  }
  answer["rows"] = std::move(rows);
  if (!result->marks.empty()) {
    boost::json::array marks;
    for (const ReportMark& mark : result->marks) marks.push_back(report_mark_json(mark));
    answer["marks"] = std::move(marks);
  }
  return answer;
}

}  // namespace tarnivel
