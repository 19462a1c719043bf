/*
 * Tests the helpers through which logic code reads and writes table cells by column name, builds
 * refusals, walks indexes and finds the administration's settings. The first tests use a table
 * made in memory; those on indexes, writes and settings use an Administration with a real engine,
 * where rows are inserted first and then seen through a read or write transaction. Unknown names
 * are mostly answered with null, an empty result or no write instead of an error, so a misspelt
 * column goes unnoticed by the caller. The write tests rely on a transaction seeing its own
 * uncommitted rows.
 */
#include "logic/core/accessors.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/logic_fixture.h"

namespace tarnivel::accessors_test {
namespace {

using logic_test::Administration;
using logic_test::system_context;

Column column(std::string name, ColumnType::Kind kind, std::vector<std::string> values = {}, bool hidden = false) {
  Column c;
  c.name = std::move(name);
  c.ty = {kind, {}};
  c.values = std::move(values);
  c.hidden = hidden;
  return c;
}

// 0 note (hidden), 1 state [draft, sent], 2 closed, 3 note, 4 label
Table document_table() {
  Table table;
  table.name = "document";
  // Two columns share the name note and the hidden one comes first. A lookup that forgot to skip
  // hidden columns would stop at position 0 instead of 3, and the cell tests would notice.
  table.columns.push_back(column("note", ColumnType::Kind::Text, {}, true));
  table.columns.push_back(column("state", ColumnType::Kind::Enum, {"draft", "sent"}));
  table.columns.push_back(column("closed", ColumnType::Kind::Boolean));
  table.columns.push_back(column("note", ColumnType::Kind::Text));
  table.columns.push_back(column("label", ColumnType::Kind::Text));
  return table;
}

TEST(AccessorsCells, ByVisibleNameOnly) {
  Table table = document_table();
  // Four cells for five columns: label, at position 4, has no cell, and reading it must give null
  // instead of running past the end of the row.
  std::vector<Value> row = {Value::Text{"hidden"}, Value::Enum{1}, Value::Boolean{true}, Value::Text{"shown"}};
  EXPECT_EQ(cell(table, row, "note"), Value(Value::Text{"shown"}));
  EXPECT_TRUE(cell(table, row, "label").is_null());  // the row is shorter than the column's place
  EXPECT_TRUE(cell(table, row, "absent").is_null());
  EXPECT_TRUE(has_column(table, "note"));
  EXPECT_FALSE(has_column(table, "absent"));

  Table only_hidden;
  only_hidden.columns.push_back(column("secret", ColumnType::Kind::Text, {}, true));
  std::vector<Value> held = {Value::Text{"x"}};
  EXPECT_TRUE(cell(only_hidden, held, "secret").is_null());
  set_cell(only_hidden, held, "secret", Value::Text{"y"});
  EXPECT_EQ(held[0], Value(Value::Text{"x"}));  // setting a hidden column does nothing

  std::vector<Value> full(5);
  // The value must land at position 3, the visible note, leaving the hidden one at 0 null. The
  // write to a column that does not exist is dropped without an error.
  set_cell(table, full, "note", Value::Text{"n"});
  set_cell(table, full, "absent", Value::Text{"dropped"});
  EXPECT_TRUE(full[0].is_null());
  EXPECT_EQ(full[3], Value(Value::Text{"n"}));
}

TEST(AccessorsCells, ChoicesAndStates) {
  Table table = document_table();
  // An enum cell holds the position of its choice, so "sent" in [draft, sent] is 1. The match is
  // case-sensitive, and an unknown choice gives null, which would empty the cell if it were stored
  // unchecked.
  EXPECT_EQ(enum_value(table, "state", "sent"), Value(Value::Enum{1}));
  EXPECT_TRUE(enum_value(table, "state", "Sent").is_null());
  EXPECT_TRUE(enum_value(table, "closed", "true").is_null());  // a column without choices
  EXPECT_TRUE(enum_value(table, "absent", "sent").is_null());

  std::vector<Value> sent = {Value{}, Value::Enum{1}, Value::Boolean{false}, Value{}, Value{}};
  // Position 2 lies past the two choices, as a stored value might after the list has become
  // shorter. It has to read as no choice, without indexing beyond the list.
  std::vector<Value> beyond = {Value{}, Value::Enum{2}, Value{}, Value::Text{"t"}, Value{}};
  EXPECT_EQ(enum_choice_of(table, sent, "state"), std::optional<std::string_view>("sent"));
  EXPECT_FALSE(enum_choice_of(table, beyond, "state"));
  EXPECT_TRUE(is_choice(table, sent, "state", "sent"));
  EXPECT_FALSE(is_choice(table, sent, "state", "draft"));

  // An enum becomes the name of its choice and a boolean stays a JSON boolean. Other cells, and
  // enums outside their list, become null.
  EXPECT_EQ(state_value(table, sent, "state"), boost::json::value("sent"));
  EXPECT_EQ(state_value(table, sent, "closed"), boost::json::value(false));
  EXPECT_TRUE(state_value(table, beyond, "state").is_null());
  EXPECT_TRUE(state_value(table, beyond, "note").is_null());  // text is no state
  EXPECT_TRUE(state_value(table, sent, "absent").is_null());
}

TEST(AccessorsCells, DecimalAndTextOfCells) {
  // Gives the stored units without their scale or currency. Kinds that do not count as decimals
  // here, Integer among them, give 0, so the result cannot tell a zero amount from a cell of the
  // wrong kind.
  EXPECT_EQ(cell_decimal(Value::Amount{1250}), 1250);
  EXPECT_EQ(cell_decimal(Value::Money{-5, "EUR"}), -5);
  EXPECT_EQ(cell_decimal(Value::Percentage{210000}), 210000);
  EXPECT_EQ(cell_decimal(Value::Temperature{300}), 0);
  EXPECT_EQ(cell_decimal(Value::Integer{7}), 0);
  EXPECT_EQ(cell_text(Value::Checked{"NL"}), "NL");
  EXPECT_EQ(cell_text(Value::Code{"c"}), "c");
  // An enum cell holds just a position, and cell_text gets no table in which to look up its name,
  // so the text is empty.
  EXPECT_EQ(cell_text(Value::Enum{0}), "");
}

TEST(AccessorsRows, MakeRowHasTheTablesWidth) {
  Table table = document_table();
  // The row starts with a null for each of the five columns and the named cells are then filled
  // in. When a name comes twice the later value wins, and a name that the table lacks is skipped.
  std::vector<Value> row = make_row(table, {{"label", Value::Text{"first"}},
                                            {"absent", Value::Integer{1}},
                                            {"label", Value::Text{"second"}}});
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row[4], Value(Value::Text{"second"}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(row[i].is_null());
}

TEST(AccessorsTables, VisibleTablesWithTheirColumns) {
  Table shown = document_table();
  Table gone = document_table();
  gone.name = "gone";
  gone.hidden = true;
  std::vector<Table> tables = {gone, shown};
  auto found = table_having_columns(tables, "document", {"state", "note"});
  ASSERT_TRUE(found);
  // The number is the position in the full list, hidden tables included: gone takes 0, so document
  // is 1. Counting visible tables alone would point callers at the wrong table.
  EXPECT_EQ(found->number, 1u);
  // Without a column list the name is enough; with one, a single missing column makes the table
  // not found.
  EXPECT_TRUE(table_having_columns(tables, "document"));
  EXPECT_FALSE(table_having_columns(tables, "document", {"state", "absent"}));
  EXPECT_FALSE(table_having_columns(tables, "gone"));
}

TEST(AccessorsNumbers, RescaleRoundsHalfAwayFromZero) {
  struct Case {
    i128 value;
    unsigned from, to;
    i128 expected;
  };
  // A value is units at scale from, to be given at scale to. 125 at 3 decimals is 0.125 and
  // becomes 13 at 2, and -125 becomes -13, so halves move away from zero on both sides. Going up
  // multiplies: 1234 from 2 to 4 is 123400. 123456789 at 10 decimals is 0.0123456789, which leaves
  // 1.
  const Case cases[] = {
      {125, 3, 2, 13},     {-125, 3, 2, -13},   {1234, 2, 4, 123400}, {1005, 3, 2, 101}, {-1005, 3, 2, -101},
      {1004, 3, 2, 100},   {-1004, 3, 2, -100}, {7, 2, 2, 7},         {5, 1, 0, 1},      {-4, 1, 0, 0},
      {123456789, 10, 2, 1}, {0, 6, 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(rescale_decimal(c.value, c.from, c.to) == c.expected)
        << static_cast<long long>(c.value) << " " << c.from << "->" << c.to;
  }
}

TEST(AccessorsRefusals, InvalidCellStateConflictAndAutoColumns) {
  FoundTable table{document_table(), 4};
  // The refusal carries the table number, the row id and the column's position, then the reason;
  // the label happens to stand at position 4 in table 4. An unknown name falls back to column 0,
  // which is also the place of a real column.
  EXPECT_EQ(invalid_cell(table, 9, "label", "too long"), EngineError(EngineError::Invalid{4, 9, 4, "too long"}));
  EXPECT_EQ(invalid_cell_text(table, 9, "absent", "why"), EngineError(EngineError::Invalid{4, 9, 0, "why"}));
  EXPECT_EQ(render_error_body(state_conflict("posted")),
            R"({"code":"state","params":{},"column":null,"state":"posted"})");

  AutoColumns autos;
  // The columns a caller may not fill in are listed by table. The row below holds two of them, and
  // the refusal names state, the first in the row, although number comes first in this list.
  autos["sales_document"] = {"number", "state"};
  auto row = logic_test::parse_object(R"({"total":"1.00","state":"sent","number":"F1"})");
  auto refused = refuse_auto_columns(autos, "sales_document", row);
  ASSERT_FALSE(refused);
  EXPECT_EQ(render_error_body(refused.error()), R"({"code":"auto","params":{},"column":"state"})");
  EXPECT_TRUE(refuse_auto_columns(autos, "sales_document", logic_test::parse_object(R"({"total":"1.00"})")));
  // A table without an entry in the map has no automatic columns, so the same row passes for
  // relation.
  EXPECT_TRUE(refuse_auto_columns(autos, "relation", row));
}

TEST(AccessorsIndexes, IdsInIndexOrder) {
  Administration adm;
  Value invoice = adm.enum_of("sales_document", "type", "invoice");
  Value quote = adm.enum_of("sales_document", "type", "quote");
  // Ids are given in order of insertion, so these four rows are 1 to 4. They are inserted out of
  // index order on purpose, and rows 3 and 4 share type and number, to show that equal keys come
  // out by id.
  adm.insert("sales_document", {{"type", invoice}, {"number", Value::Text{"2"}}});
  adm.insert("sales_document", {{"type", quote}, {"number", Value::Text{"9"}}});
  adm.insert("sales_document", {{"type", invoice}, {"number", Value::Text{"1"}}});
  adm.insert("sales_document", {{"type", invoice}, {"number", Value::Text{"1"}}});
  FoundTable documents = adm.table("sales_document");
  auto reader = begin_read(*adm.engine, system_context());
  // A key may cover just the leading columns of the index. The type alone selects the invoices,
  // sorted by number: "1" twice, then "2".
  const Value invoices[] = {invoice};
  EXPECT_EQ(ids_by_index(reader, documents, "by_type_number", invoices), (std::vector<std::uint64_t>{3, 4, 1}));
  const Value exact[] = {invoice, Value::Text{"1"}};
  EXPECT_EQ(ids_by_index(reader, documents, "by_type_number", exact), (std::vector<std::uint64_t>{3, 4}));
  // Quotes (choice 0) come before invoices (choice 1).
  EXPECT_EQ(ids_by_index(reader, documents, "by_type_number", {}), (std::vector<std::uint64_t>{2, 3, 4, 1}));
  // An index that does not exist gives an empty list, which a caller cannot tell from an index
  // without matches.
  EXPECT_TRUE(ids_by_index(reader, documents, "no_such_index", invoices).empty());
  // The same through a write transaction, which sees its own rows.
  auto write = begin_write(*adm.engine, system_context());
  // The new row gets id 5, and its number "0" sorts before "1", so it must come first although it
  // is not yet committed.
  add_row(write, documents.number, make_row(documents.table, {{"type", invoice}, {"number", Value::Text{"0"}}}));
  EXPECT_EQ(ids_by_index(write, documents, "by_type_number", invoices), (std::vector<std::uint64_t>{5, 3, 4, 1}));
}

TEST(AccessorsWrites, OnlyChangedRowsAreWritten) {
  Administration adm;
  std::uint64_t id = adm.insert("relation", {{"name", Value::Text{"Jansen"}}});
  FoundTable relation = adm.table("relation");
  const std::uint64_t tx = adm.last_tx();

  // Four writes that change nothing: an equal value, an unknown column, and twice a row that does
  // not exist. None may become pending, and committing the empty transaction must not advance the
  // transaction number.
  auto same = begin_write(*adm.engine, system_context());
  set_row_column(same, relation, id, "name", Value::Text{"Jansen"});
  set_row_column(same, relation, id, "absent", Value::Text{"x"});
  set_row_column(same, relation, 99, "name", Value::Text{"gone"});
  write_row_if_changed(same, relation, 99, make_row(relation.table, {}));
  EXPECT_TRUE(same.pending().empty());
  ASSERT_TRUE(commit(std::move(same)));
  EXPECT_EQ(adm.last_tx(), tx);

  auto changed = begin_write(*adm.engine, system_context());
  set_row_column(changed, relation, id, "name", Value::Text{"Jansen BV"});
  EXPECT_EQ(changed.pending().size(), 1u);
  ASSERT_TRUE(commit(std::move(changed)));
  EXPECT_EQ(cell(relation.table, *adm.row("relation", id), "name"), Value(Value::Text{"Jansen BV"}));
}

// A row read before is written from as it was read while its table stands still, and
// read again once the table's rows may have changed: a stale copy never undoes a write.
TEST(AccessorsWrites, SetColumnOfARowReadBefore) {
  Administration adm;
  const std::uint64_t first = adm.insert("relation", {{"name", Value::Text{"Jansen"}}});
  const std::uint64_t second = adm.insert("relation", {{"name", Value::Text{"Pietersen"}}});
  FoundTable relation = adm.table("relation");

  auto w = begin_write(*adm.engine, system_context());
  // The change count is taken before the row is read. In the other order, a write between the two
  // would already be in the count, and the old copy would pass for a current one.
  std::uint64_t changes = w.row_changes(relation.number);
  const Row read_first = *w.get_row(relation.number, first);
  set_row_column(w, relation, read_first, changes, "name", Value::Text{"Jansen BV"});
  EXPECT_EQ(cell(relation.table, *w.get_row(relation.number, first), "name"), Value(Value::Text{"Jansen BV"}));

  // The write to the first row has moved the table's count, so it is taken afresh for the second
  // row.
  changes = w.row_changes(relation.number);
  const Row stale = *w.get_row(relation.number, second);
  // This write makes the copy read just before it out of date, and moves the count past the one in
  // changes.
  set_row_column(w, relation, second, "name", Value::Text{"Pietersen en Zn"});
  // The copy still says "Pietersen". Storing it whole with the new note would bring the old name
  // back; the differing count makes the helper read the row again, so both changes survive.
  set_row_column(w, relation, stale, changes, "note", Value::Text{"vaste klant"});
  const Row now = *w.get_row(relation.number, second);
  EXPECT_EQ(cell(relation.table, now, "name"), Value(Value::Text{"Pietersen en Zn"}));
  EXPECT_EQ(cell(relation.table, now, "note"), Value(Value::Text{"vaste klant"}));
  ASSERT_TRUE(commit(std::move(w)));
}

TEST(AccessorsSettings, TimeZoneAndToday) {
  Administration adm;
  auto reader = begin_read(*adm.engine, system_context());
  // Without a settings row the zone is the default, so code running before the settings are filled
  // in can still ask for today's date.
  EXPECT_FALSE(settings_row_of(reader));
  EXPECT_EQ(time_zone_of(reader).name(), "Europe/Amsterdam");
  std::int32_t today = today_of(reader);
  EXPECT_EQ(today, local_date_of(system_now_micros(), default_time_zone()));

  // This zone is fourteen hours ahead of UTC, so for about half of the day its date is one later
  // than in Amsterdam. A new read is begun after the insert, because a transaction reads the state
  // of its start.
  adm.insert("settings", {{"time_zone", Value::TimeZone{"Pacific/Kiritimati"}}});
  auto later = begin_read(*adm.engine, system_context());
  ASSERT_TRUE(settings_row_of(later));
  EXPECT_EQ(time_zone_of(later).name(), "Pacific/Kiritimati");
  auto zone = parse_time_zone("Pacific/Kiritimati");
  EXPECT_EQ(today_of(later), local_date_of(system_now_micros(), *zone));

  // A name the database does not know falls back to the default zone.
  Table settings = adm.table("settings").table;
  std::vector<Value> unknown = make_row(settings, {{"time_zone", Value::TimeZone{"Mars/Olympus"}}});
  EXPECT_EQ(settings_time_zone(&settings, &unknown).zone.name(), "Europe/Amsterdam");
  // A missing table gives the default zone as well, even when a row is passed along.
  EXPECT_EQ(settings_time_zone(nullptr, &unknown).zone.name(), "Europe/Amsterdam");
}

// In a hook pass the settings row is read once and kept while the transaction writes
// nothing of it: every way of writing it (adding the row, set_row_column, a change_row
// of the engine) shows at the next read, other readers are not served from the pass,
// and table look-ups through the pass answer as without it.
TEST(AccessorsSettings, HookPassReadsWhatTheTransactionWrote) {
  Administration adm;
  FoundTable settings = adm.table("settings");
  FoundTable relation = adm.table("relation");
  auto w = begin_write(*adm.engine, system_context());
  {
    // The pass lives until the end of this block, so the reads inside may be answered from the
    // kept row. The first of them finds no settings, and that answer may not outlive the insert
    // that follows.
    const HookPassMemo pass(w);
    EXPECT_FALSE(settings_row_of(w));
    EXPECT_TRUE(settings_cell(w, "name").is_null());
    ASSERT_EQ(add_row(w, settings.number, make_row(settings.table, {{"name", Value::Text{"Een"}}})), 1u);
    EXPECT_EQ(settings_cell(w, "name"), Value(Value::Text{"Een"}));
    // A write of another table leaves the kept row as it was.
    add_row(w, relation.number, make_row(relation.table, {{"name", Value::Text{"Jansen"}}}));
    EXPECT_EQ(settings_cell(w, "name"), Value(Value::Text{"Een"}));

    set_row_column(w, settings, 1, "name", Value::Text{"Twee"});
    EXPECT_EQ(settings_cell(w, "name"), Value(Value::Text{"Twee"}));
    // The third way of writing passes by set_row_column: the stored cells are copied, one is
    // altered, and the whole row goes to change_row with the transaction number it was read at.
    std::optional<Row> stored = w.get_row(settings.number, 1);
    ASSERT_TRUE(stored);
    std::vector<Value> values = stored->values;
    set_cell(settings.table, values, "name", Value::Text{"Drie"});
    change_row(w, settings.number, 1, stored->tx, std::move(values));
    std::optional<SettingsRow> row = settings_row_of(w);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->row, *w.get_row(settings.number, 1));
    // Cells come back in the order asked for. A column that does not exist and a cell that is
    // empty both give null.
    EXPECT_EQ(settings_cells(w, {"name", "absent", "language"}),
              (std::vector<Value>{Value::Text{"Drie"}, Value{}, Value{}}));

    // The settings row is still uncommitted, so another transaction must find none, even while the
    // pass holds a copy of it.
    auto reader = begin_read(*adm.engine, system_context());
    EXPECT_FALSE(settings_row_of(reader));

    const std::vector<Table>& tables = w.catalogue().tables;
    auto found = table_having_columns(tables, "settings", {"name"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->number, settings.number);
    EXPECT_FALSE(table_having_columns(tables, "no_such_table"));
    EXPECT_FALSE(table_having_columns(tables, "settings", {"absent"}));
  }
  // The pass has ended but the transaction has not: its own writes must still be seen without the
  // kept row.
  EXPECT_EQ(settings_cell(w, "name"), Value(Value::Text{"Drie"}));
}

}  // namespace
}  // namespace tarnivel
