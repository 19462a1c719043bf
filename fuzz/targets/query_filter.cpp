// The query filter language: a request body read against a table of the shipped release
// (the first byte picks it), and its conditions and sort applied to sample rows.
#include <boost/json.hpp>

#include "fuzz_state.h"
#include "fuzz_target.h"
#include "server/rows/query_eval.h"
#include "server/rows/query_filter.h"
#include "types/stop.h"
#include "types/time.h"

namespace {

using tarnivel::Value;

// A cell of each kind a filter compares, or Null.
Value sample_cell(const tarnivel::Column& column, std::uint64_t salt) {
  using K = tarnivel::ColumnType::Kind;
  // Signed, so that the subtractions and multiplications below work on int64 values. The rows of
  // this target pass salts 1 and 2.
  const auto n = static_cast<std::int64_t>(salt);
  switch (column.ty.kind) {
    case K::Text: return Value::Text{"Anna de Vries " + std::to_string(salt)};
    case K::Code: return Value::Code{"C-" + std::to_string(salt)};
    // Salts 1 and 2 give 4 and 11, so the two filled rows differ and a comparison between them has
    // an order to find.
    case K::Integer: return Value::Integer{n * 7 - 3};
    case K::Amount: return Value::Amount{n * 12345 - 500};
    case K::Quantity: return Value::Quantity{n * 10'000'000'000};
    case K::Date: return Value::Date{static_cast<std::int32_t>(20'000 + n)};
    case K::Timestamp: return Value::Timestamp{1'780'000'000'000'000 + n * 3'600'000'000};
    case K::Boolean: return Value::Boolean{salt % 2 == 0};
    // An enum without values would make this a modulo by zero, hence the floor of 1. With two
    // values, salts 1 and 2 give indexes 1 and 0.
    case K::Enum: return Value::Enum{static_cast<std::uint16_t>(salt % std::max<std::size_t>(1, column.values.size()))};
    case K::Reference: return Value::Reference{salt + 1};
    default: return Value{};
  }
}

}  // namespace

// The request must pass the JSON parser and then read_query_request before any row is built. What
// the filter and sort answer is ignored, since only a crash or an uncaught exception counts.
TARNIVEL_FUZZ_TARGET(query_filter) {
  if (size == 0) return;
  const tarnivel::Release& release = tarnivel::fuzz::shipped_release();
  // The modulo keeps the index within the list: with 30 tables, byte 65 picks index 5.
  const tarnivel::Table& table = release.tables[data[0] % release.tables.size()];
  boost::system::error_code ec;
  // With an error code the parser reports bad JSON instead of throwing. A one-byte input leaves an
  // empty text, which is such an error.
  boost::json::value body = boost::json::parse(tarnivel::fuzz::text_of(data + 1, size - 1), ec);
  if (ec || !body.is_object()) return;
  static const tarnivel::Zone zone = *tarnivel::parse_time_zone("Europe/Amsterdam");
  tarnivel::fuzz::FuzzValueContext context(release.tables);
  auto query = tarnivel::read_query_request(table, body.get_object(), {}, context, 20'600, zone);
  if (!query) return;
  std::vector<tarnivel::Row> rows;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    tarnivel::Row row;
    row.id = id;
    row.tx = id;
    // One cell per column, in the table's order. Row 3 is Null throughout, so the sort compares
    // value with value and then value with Null.
    for (const tarnivel::Column& column : table.columns) row.values.push_back(id == 3 ? Value{} : sample_cell(column, id));
    rows.push_back(std::move(row));
  }
  for (const tarnivel::Row& row : rows) (void)tarnivel::match_filter_condition(query->conditions, zone, table, context, row);
  (void)tarnivel::compare_cells(query->sort, rows[0], rows[1]);
  (void)tarnivel::compare_cells(query->sort, rows[1], rows[2]);
}
