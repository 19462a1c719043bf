/*
 * Writes a draft document and its lines straight into the caller's transaction and returns their
 * ids. The document row goes first because each line refers to its id. Amounts, totals and the
 * addressee are not set here, so a caller that reads the rows back before the commit finds them
 * unfinished.
 */
#include "logic/documents/documents_builder.h"

#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"

namespace tarnivel {
namespace {

}  // namespace

std::optional<CreatedSalesDocument> create_sales_document(WriteTransaction& transaction, std::string_view type,
                                                          std::uint64_t client, std::int32_t date,
                                                          std::optional<std::uint64_t> project,
                                                          std::vector<SalesLineSpec> lines) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> documents = find_table(tables, "sales_document");
  std::optional<FoundTable> line_table = find_table(tables, "sales_line");
  // Both tables are looked up before the first write, so a release with just one of them gets no
  // document without lines.
  if (!documents || !line_table) return std::nullopt;

  std::vector<Value> row = make_row(documents->table, {{"type", enum_value(documents->table, "type", type)},
                                                       {"state", enum_value(documents->table, "state", "draft")},
                                                       {"client", Value::Reference{client}},
                                                       {"date", Value::Date{date}}});
  if (project) set_cell(documents->table, row, "project", Value::Reference{*project});
  CreatedSalesDocument created;
  created.document = add_row(transaction, documents->number, std::move(row));

  // The shipped codes are the same for every line, so they are looked up once, before the loop.
  const std::optional<std::uint64_t> standard = find_shipped_row(transaction, "vat_code", "V21");
  const std::optional<std::uint64_t> exempt = find_shipped_row(transaction, "vat_code", "VVR");
  std::int64_t position = 0;
  for (SalesLineSpec& line : lines) {
    // Exempt wins even over a code the caller gave. A product line without a code stays empty
    // here, so that the product's own code can apply; giving it the standard code would hide that
    // one. A free line has no product to take a code from, hence the standard code.
    std::optional<std::uint64_t> vat_code = line.vat_code;
    if (line.exempt)
      vat_code = exempt;
    else if (!vat_code && !line.product)
      vat_code = standard;
    // The description is moved out of the given line, which is used up afterwards. Positions count
    // from 1 because the counter is raised before it is read.
    created.lines.push_back(
        add_row(transaction, line_table->number,
                make_row(line_table->table, {{"document", Value::Reference{created.document}},
                                             {"position", Value::Integer{++position}},
                                             {"product", reference_or_null(line.product)},
                                             {"description", Value::Text{std::move(line.description)}},
                                             {"quantity", Value::Quantity{line.quantity}},
                                             {"price", Value::Price{price_at_precision(transaction, line.price)}},
                                             {"vat_code", reference_or_null(vat_code)},
                                             {"account", reference_or_null(line.account)}})));
  }
  return created;
}

}  // namespace tarnivel
