#include "logic/projects/projects.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {
namespace {

// The line table of a document table whose entries take a project.
std::optional<std::string_view> line_table_of(std::string_view document_table) {
  if (document_table == "sales_document") return "sales_line";
  if (document_table == "purchase_document") return "purchase_line";
  return std::nullopt;
}

// The one project that the document's lines name; none when they name none or several.
std::optional<std::uint64_t> single_line_project(const WriteTransaction& transaction, std::string_view line_table,
                                                 std::uint64_t document) {
  auto lines = table_having_columns(transaction.catalogue().tables, line_table, {"document", "project"});
  if (!lines) return std::nullopt;
  const std::array<Value, 1> key{Value::Reference{document}};
  std::vector<std::uint64_t> projects;
  for (std::uint64_t id : ids_by_index(transaction, *lines, "document", key)) {
    auto line = transaction.get_row(lines->number, id);
    if (!line) continue;
    if (auto project = reference_id(cell(lines->table, *line, "project"))) projects.push_back(*project);
  }
  std::sort(projects.begin(), projects.end());
  projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
  if (projects.size() != 1) return std::nullopt;
  return projects.front();
}

// The project of the document that the entry's source names, if any.
std::optional<std::uint64_t> project_of_source(const WriteTransaction& transaction, const Value::AnyReference& source) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  if (source.table >= tables.size()) return std::nullopt;
  const std::string_view document_table = tables[source.table].name;
  auto line_table = line_table_of(document_table);
  if (!line_table) return std::nullopt;
  auto documents = table_having_columns(tables, document_table, {"project"});
  if (!documents || documents->number != source.table) return std::nullopt;
  if (auto document = transaction.get_row(documents->number, source.id)) {
    if (auto project = reference_id(cell(documents->table, *document, "project"))) return project;
  }
  return single_line_project(transaction, *line_table, source.id);
}

// Whether the sales line exists on a document that is not void: an invoice that bills
// the hour still stands.
bool invoice_line_stands(const WriteTransaction& transaction, const Value& line_cell) {
  std::optional<std::uint64_t> line_id = reference_id(line_cell);
  auto lines = transaction.table_by_name("sales_line");
  auto documents = transaction.table_by_name("sales_document");
  if (!line_id || !lines || !documents) return false;
  std::optional<Row> line = transaction.get_row(lines->number, *line_id);
  if (!line) return false;
  std::optional<std::uint64_t> document_id = reference_id(cell(lines->table, *line, "document"));
  std::optional<Row> document = document_id ? transaction.get_row(documents->number, *document_id) : std::nullopt;
  return document && !is_choice(documents->table, document->values, "state", "void");
}

// The customer a sales line bills: its document's `client`, else its `addressee`.
std::optional<std::uint64_t> customer_of_line(const WriteTransaction& transaction, std::uint64_t line_id) {
  auto lines = transaction.table_by_name("sales_line");
  auto documents = transaction.table_by_name("sales_document");
  if (!lines || !documents) return std::nullopt;
  std::optional<Row> line = transaction.get_row(lines->number, line_id);
  std::optional<std::uint64_t> document_id = line ? reference_id(cell(lines->table, *line, "document")) : std::nullopt;
  std::optional<Row> document = document_id ? transaction.get_row(documents->number, *document_id) : std::nullopt;
  if (!document) return std::nullopt;
  if (auto client = reference_id(cell(documents->table, *document, "client"))) return client;
  return reference_id(cell(documents->table, *document, "addressee"));
}

// An hour names the invoice line that billed it only when it is billed, and only a line
// billed to its project's client.
std::expected<void, EngineError> check_invoice_line(const WriteTransaction& transaction, const FoundTable& hours,
                                                    const Row& hour) {
  const Table& table = hours.table;
  std::optional<std::uint64_t> line = reference_id(cell(table, hour, "invoice_line"));
  if (!line) return {};
  if (!is_choice(table, hour.values, "billing", "billed"))
    return std::unexpected(invalid_cell(hours, hour.id, "invoice_line", "an hour names its invoice line only when billed"));
  std::optional<std::uint64_t> client;
  if (auto projects = transaction.table_by_name("project"))
    if (auto project_id = reference_id(cell(table, hour, "project")))
      if (std::optional<Row> project = transaction.get_row(projects->number, *project_id))
        client = reference_id(cell(projects->table, *project, "client"));
  std::optional<std::uint64_t> customer = customer_of_line(transaction, *line);
  if (!customer || customer != client)
    return std::unexpected(
        invalid_cell(hours, hour.id, "invoice_line", "the invoice line bills another customer than the project's"));
  return {};
}

// An hour that was approved, or billed on an invoice line that stands, keeps who worked
// it, its day, duration, project and billing, and stays: the approval and the invoice
// relied on them. Billing a billable hour stays open, so that an approved hour can be
// invoiced; an approved hour is reopened before it is changed or removed, and a billed
// one returns to billable only when the invoice that billed it is gone or void.
std::expected<void, EngineError> guard_hours(WriteTransaction& transaction) {
  auto hours = table_having_columns(transaction.catalogue().tables, "hour", {"duration", "project", "billing"});
  if (!hours) return {};
  const Table& table = hours->table;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != hours->number) continue;
    const std::uint64_t id = touched.id;
    std::optional<Row> hour = transaction.get_row(hours->number, id);
    std::optional<Row> before = transaction.read_row_at_snapshot(hours->number, id);
    if (!hour) {
      if (!before) continue;
      if (invoice_line_stands(transaction, cell(table, *before, "invoice_line")) &&
          is_choice(table, before->values, "billing", "billed"))
        return std::unexpected(EngineError::Frozen{hours->number, id, "billed"});
      if (is_choice(table, before->values, "approval", "approved"))
        return std::unexpected(EngineError::Frozen{hours->number, id, "approved"});
      continue;
    }
    const Value invoice_line = cell(table, *hour, "invoice_line");
    const bool line_changed = !before || cell(table, *before, "invoice_line") != invoice_line;
    if (line_changed)
      if (auto checked = check_invoice_line(transaction, *hours, *hour); !checked) return checked;
    if (!before) continue;
    const bool billed = is_choice(table, before->values, "billing", "billed") &&
                        invoice_line_stands(transaction, cell(table, *before, "invoice_line"));
    const bool approved = is_choice(table, before->values, "approval", "approved") &&
                          is_choice(table, hour->values, "approval", "approved");
    if (!billed && !approved) continue;
    const bool billing_changed = cell(table, *before, "billing") != cell(table, *hour, "billing");
    const bool now_billed = is_choice(table, before->values, "billing", "billable") &&
                            is_choice(table, hour->values, "billing", "billed");
    bool kept = true;
    for (std::string_view column : {"employee", "date", "duration", "project"})
      kept = kept && cell(table, *before, column) == cell(table, *hour, column);
    if (!kept || (billing_changed && !now_billed) ||
        (billed && line_changed))
      return std::unexpected(EngineError::Frozen{hours->number, id, billed ? "billed" : "approved"});
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> projects_derive_on_commit(WriteTransaction& transaction) {
  if (auto guarded = guard_hours(transaction); !guarded) return guarded;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto entries = table_having_columns(tables, "entry", {"source"});
  auto lines = table_having_columns(tables, "ledger_line", {"entry", "project"});
  if (!entries || !lines) return {};

  std::optional<ReadTransaction> committed;  // taken once, at the first entry met
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != entries->number) continue;
    if (!committed) committed.emplace(transaction.committed_view());
    if (committed->get_row(touched.table, touched.id)) continue;  // an entry that only changed
    auto entry = transaction.get_row(touched.table, touched.id);
    if (!entry) continue;
    const auto* source = cell(entries->table, *entry, "source").get_if<Value::AnyReference>();
    if (source == nullptr) continue;
    auto project = project_of_source(transaction, *source);
    if (!project) continue;
    const std::array<Value, 1> key{Value::Reference{entry->id}};
    for (std::uint64_t id : ids_by_index(transaction, *lines, "entry", key)) {
      auto line = transaction.get_row(lines->number, id);
      if (!line || !cell(lines->table, *line, "project").is_null()) continue;
      set_row_column(transaction, *lines, id, "project", Value::Reference{*project});
    }
  }
  return {};
}

}  // namespace tarnivel
