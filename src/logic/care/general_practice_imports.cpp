#include "logic/care/general_practice_imports.h"

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/care/care_row_orders.h"
#include "logic/common/delimited_import.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/report_words.h"
#include "types/identifiers.h"
#include "types/time.h"

namespace tarnivel {
namespace {

std::optional<std::size_t> field_position(const DelimitedRecord& header, std::string_view name) {
  for (std::size_t at = 0; at < header.size(); ++at)
    if (trim_white_space(header[at]) == name) return at;
  return std::nullopt;
}

// Whether one of the rows has a `valid` that holds the day.
bool validity_covers_date(const RowSource& source, const FoundTable& table, const std::vector<std::uint64_t>& ids,
                          std::int32_t day) {
  for (std::uint64_t id : ids) {
    auto row = source.get_row(table.number, id);
    if (!row) continue;
    const auto* valid = cell(table.table, *row, "valid").get_if<Value::Validity>();
    if (valid != nullptr && validity_holds(*valid, day)) return true;
  }
  return false;
}

}  // namespace

std::expected<void, ApiError> import_g_standard(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto products = table_having_columns(transaction.catalogue().tables, "product", {"zi_number"});
  if (!products) return std::unexpected(make_error(404, "missing"));
  const boost::json::value* name_argument = call.arguments.if_contains("name");
  if (name_argument == nullptr || !name_argument->is_string()) return std::unexpected(build_required_error("name"));
  const std::string name_field(name_argument->get_string().data(), name_argument->get_string().size());
  auto text = read_upload_argument(call, "file");
  if (!text) return std::unexpected(std::move(text.error()));
  const std::vector<DelimitedRecord> records = read_delimited_records(*text);

  const DelimitedRecord header = records.empty() ? DelimitedRecord{} : records.front();
  const auto code_at = field_position(header, "ATKODE");
  if (!code_at)
    return std::unexpected(set_error_column(make_invalid_error("the file names no field ATKODE"), "file"));
  const auto name_at = field_position(header, name_field);
  if (!name_at)
    return std::unexpected(
        set_error_column(make_invalid_error_from("the file names no field " + name_field), "name"));

  ZiNumberLookup lookup = products_by_zi_number(transaction.rows_of_table(products->number), products->table);
  for (std::size_t at = 1; at < records.size(); ++at) {
    const DelimitedRecord& record = records[at];
    if (record.size() <= *name_at || record.size() <= *code_at) continue;
    const std::string code(trim_white_space(record[*code_at]));
    if (code.empty()) continue;
    std::string name(trim_white_space(record[*name_at]));
    if (auto existing = lookup.find(code); existing != lookup.end()) {
      set_row_column(transaction, *products, existing->second, "name", Value::Text{std::move(name)});
      continue;
    }
    const std::uint64_t id = add_row(transaction, products->number,
                                     make_row(products->table, {{"code", Value::Code{code}},
                                                                {"name", Value::Text{std::move(name)}},
                                                                {"zi_number", Value::Code{code}}}));
    lookup[code] = id;
  }
  return {};
}

std::expected<void, ApiError> import_surcharge_postcodes(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto postcodes = transaction.table_by_name("surcharge_postcode");
  if (!postcodes) return std::unexpected(make_error(404, "missing"));
  auto text = read_upload_argument(call, "file");
  if (!text) return std::unexpected(std::move(text.error()));
  auto span = read_date_span(call.arguments);
  if (!span) return std::unexpected(std::move(span.error()));
  const std::int32_t from = span->from.value_or(day_from_civil(civil_from_day(call.today).year, 1, 1));
  const std::optional<std::int32_t> to = span->to;
  // The rows' validity is read as every Validity is: one that ends before it starts
  // covers no day, and each later import would add the postcode again.
  if (to && *to < from) return std::unexpected(set_error_column(make_invalid_error("to before from"), "to"));

  std::size_t read = 0;
  for (const DelimitedRecord& record : read_delimited_records(*text)) {
    if (record.empty()) continue;
    Value postcode = parse_import_field(postcodes->table, "postcode", record.front());
    if (postcode.is_null()) continue;
    ++read;
    const Value key[] = {postcode};
    const std::vector<std::uint64_t> ids = ids_by_index(transaction, *postcodes, "postcode", key);
    if (validity_covers_date(transaction, *postcodes, ids, from)) continue;
    add_row(transaction, postcodes->number,
            make_row(postcodes->table, {{"postcode", std::move(postcode)}, {"valid", Value::Validity{from, to}}}));
  }
  if (read == 0) return std::unexpected(set_error_column(make_invalid_error("no postcode in the file"), "file"));
  return {};
}

}  // namespace tarnivel
