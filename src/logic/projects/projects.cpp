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

}  // namespace

std::expected<void, EngineError> projects_derive_on_commit(WriteTransaction& transaction) {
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
