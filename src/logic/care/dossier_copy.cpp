/*
 * Renders a dossier and its entries as one HTML page and stores that page as a file attached to
 * the dossier. Cells pass through a masking step for the caller's roles first, then through one
 * labelling routine that turns choices into words and references into names, and are escaped last.
 * The page is built front to back in a single string, so the order of the steps is the order on
 * paper. Fields with an empty label are left out.
 */
#include "logic/care/dossier_copy.h"

#include <boost/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/tables/row_masking.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/generated_files.h"
#include "logic/core/lookups.h"
#include "logic/core/row_json.h"
#include "logic/core/row_orderings.h"
#include "logic/common/xml_text.h"
#include "types/client_json.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// References are followed this deep at most: a name that is itself a reference is
// shown, a chain that loops is not followed for ever.
constexpr int kLabelDepth = 8;

// The order here is the order of the rows in the page's first table.
constexpr std::string_view kDossierFields[] = {"client", "practitioner", "state", "opened", "closed",
                                               "close_reason", "goal", "outcome", "referrer", "referral_date",
                                               "diagnosis_code", "consent_on"};
// The date and the kind already stand in each entry's heading, so they are not repeated in its
// table.
constexpr std::string_view kEntryFieldsLeftOut[] = {"date", "kind", "about", "shared", "dossier",
                                                    "plan_line", "attachment", "invoice_line"};

// Gives plain, unescaped text, and an empty string for whatever cannot be shown: an unknown
// column, a null, a choice out of range or a reference whose row is gone. Callers take empty to
// mean that the field is to be dropped.
std::string label_of(const ActionCall& call, const std::vector<Table>& tables, const Table& table,
                     const std::vector<Value>& values, std::string_view column, int depth) {
  auto position = visible_column_position(table, column);
  // A row may hold fewer values than the table has columns, so the position is checked against
  // both.
  if (!position || *position >= values.size()) return {};
  const Column& definition = table.columns[*position];
  const Value& value = values[*position];
  if (value.is_null()) return {};
  if (const auto* choice = value.get_if<Value::Enum>()) {
    if (choice->index >= definition.values.size()) return {};
    return look_up_word(call, "tables." + table.name + "." + std::string(column) + "." +
                                  definition.values[choice->index]);
  }
  if (const auto* reference = value.get_if<Value::Reference>()) {
    if (definition.ty.kind != ColumnType::Kind::Reference || depth >= kLabelDepth) return {};
    auto target = find_table(tables, definition.ty.param);
    if (!target) return {};
    auto row = call.transaction.get_row(target->number, reference->id);
    if (!row) return {};
    // The first of these columns with a label stands for the row. Each may itself be a reference,
    // which is followed one level deeper: a target without a usable name but with number 12 is
    // shown as "12".
    for (std::string_view name : {"name", "number", "code"}) {
      std::string label = label_of(call, tables, target->table, row->values, name, depth + 1);
      if (!label.empty()) return label;
    }
    return {};
  }
  const TablesValueContext context(tables);
  const boost::json::value json = render_value_json(definition.ty, definition.values, value, context);
  // A JSON string is taken without its quotes; other values are written as their JSON text.
  if (const auto* text = json.if_string()) return std::string(text->data(), text->size());
  return boost::json::serialize(json);
}

// Expects text that is already escaped. Escaping afterwards would turn the inserted tags into
// visible text.
std::string with_line_breaks(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

// The name is escaped here but the value is inserted as it stands, so the caller has to pass
// finished HTML; this is what lets a value contain line breaks.
void add_field(std::string& page, std::string_view name, std::string_view value) {
  page += "<tr><th>";
  page += escape_xml(name);
  page += "</th><td>";
  page += value;
  page += "</td></tr>";
}

}  // namespace

std::string format_reference_label(const ActionCall& call, const Table& table, const std::vector<Value>& values,
                                   std::string_view column) {
  // Held in a local so that the tables stay alive while the label is being built.
  const SharedCatalogue catalogue = call.transaction.shared_catalogue();
  return label_of(call, catalogue->tables, table, values, column, 0);
}

std::expected<void, ApiError> give_copy(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  const SharedCatalogue catalogue = transaction.shared_catalogue();
  const std::vector<Table>& tables = catalogue->tables;
  auto dossiers = find_table(tables, "dossier");
  auto entries = find_table(tables, "dossier_entry");
  if (!dossiers || !entries) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> dossier = transaction.get_row(dossiers->number, *call.row);
  if (!dossier) return std::unexpected(make_error(404, "missing"));
  // The dossier row is masked before any of its cells is labelled, and the same roles are applied
  // to each entry below.
  const std::vector<std::string>& roles = transaction.context().roles;
  *dossier = mask_restricted_cells(dossiers->table, roles, std::move(*dossier));

  auto label = [&](const Table& table, const Row& row, std::string_view column) {
    return label_of(call, tables, table, row.values, column, 0);
  };
  // Kept unescaped because it also goes into the file name; the title escapes its own copy.
  const std::string number = label(dossiers->table, *dossier, "number");
  const std::string title = escape_xml(look_up_word(call, "tables.dossier") + " " + number);

  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\">";
  page += "<title>" + title +
          "</title><style>body{font:11pt/1.4 serif;margin:2cm}table{border-collapse:collapse}"
          "td,th{text-align:left;vertical-align:top;padding:2pt 8pt 2pt 0}h2{font-size:12pt;margin-top:18pt}"
          "</style></head><body><h1>" +
          title + "</h1><table>";
  for (std::string_view column : kDossierFields) {
    const std::string value = label(dossiers->table, *dossier, column);
    if (!value.empty())
      add_field(page, look_up_word(call, "tables.dossier." + std::string(column)), escape_xml(value));
  }
  page += "</table>";

  const Value key[] = {Value::Reference{dossier->id}};
  std::vector<Row> shared;
  for (std::uint64_t id : ids_by_index(transaction, *entries, "dossier", key)) {
    std::optional<Row> entry = transaction.get_row(entries->number, id);
    // Only a stored false keeps an entry out, and one with an empty cell is included. The test
    // reads the row before masking, so a restricted `shared` column cannot change the choice.
    if (!entry || cell(entries->table, *entry, "shared") == Value(Value::Boolean{false})) continue;
    shared.push_back(mask_restricted_cells(entries->table, roles, std::move(*entry)));
  }
  sort_rows_by_named_column(shared, entries->table, "date");

  const Table& entry_table = entries->table;
  for (const Row& entry : shared) {
    const std::optional<std::uint16_t> kind = row_kind(entry_table, entry.values);
    std::string kind_name;
    // The bounds check leaves the name empty for a kind that the column's choices do not cover.
    if (auto position = visible_column_position(entry_table, "kind"); position && kind &&
                                                                        *kind < entry_table.columns[*position].values.size())
      kind_name = entry_table.columns[*position].values[*kind];
    page += "<h2>" + escape_xml(label(entry_table, entry, "date") + " \u2014 " + look_up_word(call, "kinds." + kind_name)) +
            "</h2><table>";
    for (std::size_t at = 0; at < entry_table.columns.size(); ++at) {
      const Column& column = entry_table.columns[at];
      if (column.hidden) continue;
      if (std::find(std::begin(kEntryFieldsLeftOut), std::end(kEntryFieldsLeftOut), column.name) !=
          std::end(kEntryFieldsLeftOut))
        continue;
      // Labels are looked up by name, so without this test a second column of the same name would
      // print the first one's value again.
      if (visible_column_position(entry_table, column.name) != at) continue;  // a later namesake
      // Columns that belong to other kinds of entry are passed over, whatever their cells hold.
      if (!column_applies_to_kind(entry_table.columns, at, kind)) continue;
      const std::string value = label(entry_table, entry, column.name);
      if (value.empty()) continue;
      std::string name = look_up_word(call, "kinds." + kind_name + "." + column.name);
      // A result that still begins with the key's own prefix is taken to mean that no word was
      // found for this kind, and the general word for the column is used instead.
      if (name.starts_with("kinds.")) name = look_up_word(call, "tables.dossier_entry." + column.name);
      add_field(page, name, with_line_breaks(escape_xml(value)));
    }
    page += "</table>";
  }
  page += "<p><small>" + escape_xml(format_date(call.today)) + "</small></p></body></html>";

  // Comes last, when the page is complete; a failure to store it is returned to the caller.
  auto stored = attach_file_to_row(transaction, page, "dossier-" + number + ".html", "text/html",
                                   AttachedTo{dossiers->number, dossier->id});
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

}  // namespace tarnivel
