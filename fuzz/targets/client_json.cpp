// The client JSON reader of cells: a JSON value read as a cell of a column of the shipped
// release (the first two bytes pick the table and the column), and a cell that reads
// written back in the client's form.
#include <boost/json.hpp>

#include "fuzz_state.h"
#include "fuzz_target.h"
#include "types/client_json.h"

TARNIVEL_FUZZ_TARGET(client_json) {
  if (size < 2) return;
  const tarnivel::Release& release = tarnivel::fuzz::shipped_release();
  const tarnivel::Table& table = release.tables[data[0] % release.tables.size()];
  if (table.columns.empty()) return;
  const tarnivel::Column& column = table.columns[data[1] % table.columns.size()];
  boost::system::error_code ec;
  boost::json::value json = boost::json::parse(tarnivel::fuzz::text_of(data + 2, size - 2), ec);
  if (ec) return;
  tarnivel::fuzz::FuzzValueContext context(release.tables);
  auto cell = tarnivel::parse_value(column.ty, column.values, json, context);
  if (cell) (void)tarnivel::render_value_json(column.ty, column.values, *cell, context);
}
