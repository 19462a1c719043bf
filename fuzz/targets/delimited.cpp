// The reader of delimited import files and the cells its fields give for columns of
// every kind the imports fill.
#include "fuzz_state.h"
#include "fuzz_target.h"
#include "logic/common/delimited_import.h"

namespace {

// The target needs a table with at least one column, since it takes front() and divides by the
// column count.
constexpr std::string_view kFixture = R"({"version": "1.0",
  "server": {"account": {"columns": {}}, "administration": {"columns": {}}, "access": {"columns": {}},
             "session": {"columns": {}}, "device": {"columns": {}}, "invitation": {"columns": {}},
             "pairing": {"columns": {}}, "onboarding_answer": {"columns": {}}},
  "tables": {"line": {"columns": {
    "text": {"type": "Text"}, "code": {"type": "Code"}, "amount": {"type": "Amount"}, "price": {"type": "Price"},
    "quantity": {"type": "Quantity"}, "date": {"type": "Date"}, "moment": {"type": "Timestamp"},
    "count": {"type": "Integer"}, "yes": {"type": "Boolean"}, "kind": {"type": "Enum", "values": ["a", "b"]},
    "email": {"type": "Email"}, "iban": {"type": "Iban"},
    "period": {"type": "Period"}, "time": {"type": "Time"}, "share": {"type": "Percentage"}}}}})";

}  // namespace

TARNIVEL_FUZZ_TARGET(delimited) {
  static const tarnivel::Release release = tarnivel::fuzz::fixture_release(kFixture);
  const tarnivel::Table& table = release.tables.front();
  std::size_t fields = 0;
  for (const auto& record : tarnivel::read_delimited_records(tarnivel::fuzz::text_of(data, size))) {
    for (const std::string& field : record) {
      // The count runs across records, so even a file with one field per line moves through the
      // columns. It is raised before use: with 15 columns, field 1 goes to index 1, field 15 to
      // index 0 and field 16 to index 1 again. Field 257 ends the run, which bounds the parsing of
      // a large input.
      if (++fields > 256) return;
      (void)tarnivel::parse_import_field(table, table.columns[fields % table.columns.size()].name, field);
    }
  }
}
