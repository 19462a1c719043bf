/*
 * Checks the lookups that logic code makes by name or key: words in the administration's language,
 * visible domains, shipped rows, journals, rows behind an index and the list of active
 * administrations. Tests that need stored rows open a scratch administration of their own, commit
 * rows through it and only then begin the read that must find them. Expected ids such as 1 and 3
 * rest on each table numbering its rows from 1 in order of insertion. Names that lead nowhere are
 * tried beside the good ones, and must give an empty answer, the key itself or a fallback instead
 * of an error.
 */
#include "logic/core/lookups.h"

#include <gtest/gtest.h>

#include "logic/core/logic_fixture.h"
#include "logic/core/small_administration.h"

namespace tarnivel::lookups_test {
namespace {

using logic_test::Administration;
using logic_test::system_context;

using Words = std::pair<std::string, std::string>;

TEST(LookupsWords, InTheAdministrationsLanguage) {
  Administration adm;
  // Begins a write on every call and drops it uncommitted, so a language committed between two
  // calls counts for the second. The pair holds the plain lookup first and the one that may fall
  // back to the key's tail second.
  auto words = [&](std::string_view key) {
    auto write = begin_write(*adm.engine, system_context());
    boost::json::object arguments;
    ActionCall call{std::nullopt, write, adm.state, arguments, 0};
    return std::pair{look_up_word(call, key), look_up_word_or_tail(adm.state, write, key)};
  };
  // No settings row: Dutch.
  EXPECT_EQ(words("tables.warehouse"), Words("Magazijn", "Magazijn"));
  adm.insert("settings", {{"language", Value::Text{"en"}}});
  EXPECT_EQ(words("tables.warehouse"), Words("Warehouse", "Warehouse"));
  // Neither language has this key. The plain lookup hands the key back whole, the other only what
  // follows its last dot.
  EXPECT_EQ(words("tables.location.usage.scrap"),
            Words("tables.location.usage.scrap", "scrap"));
  // Without a dot the tail is the whole key, so both lookups agree.
  EXPECT_EQ(words("nodot"), Words("nodot", "nodot"));
  EXPECT_EQ(words("empty"), Words("empty", "empty"));  // an empty list
  EXPECT_EQ(words("odd"), Words("odd", "odd"));        // a list of a number first

  FoundTable settings = adm.table("settings");
  auto write = begin_write(*adm.engine, system_context());
  // Row 1 is the settings row inserted above. Its language goes from "en" to a stored empty text,
  // which is a different case from having no settings row at all.
  set_row_column(write, settings, 1, "language", Value::Text{""});
  ASSERT_TRUE(commit(std::move(write)));
  // Only the Dutch words hold this key; read as English it would come back as the tail "transit".
  EXPECT_EQ(words("tables.location.usage.transit").second, "Onderweg");  // an empty language is Dutch
  // The language is an argument here, so the settings row plays no part: English is found while
  // the administration itself reads Dutch.
  EXPECT_EQ(word_in_language(adm.release, "en", "reports.total"), "Total");
  // The release has no words for "de". The key comes back unchanged, without a detour through
  // Dutch or English.
  EXPECT_EQ(word_in_language(adm.release, "de", "reports.total"), "reports.total");
}

TEST(LookupsDomains, HiddenDomainsAndUnknownNames) {
  Administration adm;
  // Reads afresh on each call, so that the row inserted halfway through the test is seen.
  auto visible = [&](std::string_view domain) {
    return is_domain_visible(begin_read(*adm.engine, system_context()), domain);
  };
  EXPECT_TRUE(visible("stock"));
  // A domain is visible until a row hides it, but only if it is one of the column's choices: no
  // row hides "payroll", and still it is not visible.
  EXPECT_FALSE(visible("payroll"));  // not a choice of hidden_domain.domain
  adm.insert("hidden_domain", {{"domain", adm.enum_of("hidden_domain", "domain", "stock")}});
  EXPECT_FALSE(visible("stock"));
  EXPECT_TRUE(visible("sales"));
}

TEST(LookupsShippedRows, FirstRowThatNamesOne) {
  Administration adm;
  std::uint64_t account = adm.insert("ledger_account", {{"name", Value::Text{"VAT"}}});
  std::uint32_t accounts = adm.table("ledger_account").number;
  // This row has the right table and key but a Null reference. The lookup must go on to the next
  // row instead of stopping at the first match.
  adm.insert("shipped", {{"table", Value::Text{"ledger_account"}}, {"key", Value::Code{"V21"}}});
  adm.insert("shipped", {{"table", Value::Text{"ledger_account"}}, {"key", Value::Code{"V21"}},
                         {"row", Value::AnyReference{accounts, account}}});
  auto reader = begin_read(*adm.engine, system_context());
  EXPECT_EQ(shipped_row_id(reader, "ledger_account", "V21"), std::optional<std::uint64_t>(account));
  EXPECT_EQ(shipped_row_id_checked(reader, "ledger_account", "V21"), std::optional<std::uint64_t>(account));
  EXPECT_FALSE(shipped_row_id(reader, "ledger_account", "V9"));
  EXPECT_FALSE(shipped_row_id(reader, "vat_code", "V21"));
}

TEST(LookupsJournals, FirstOfTheType) {
  Administration adm;
  adm.insert("journal", {{"type", adm.enum_of("journal", "type", "general")}});
  adm.insert("journal", {{"type", adm.enum_of("journal", "type", "sales")}});
  adm.insert("journal", {{"type", adm.enum_of("journal", "type", "sales")}});
  auto reader = begin_read(*adm.engine, system_context());
  // The journals get ids 1 to 3 and both 2 and 3 are of type sales; the lower id wins.
  EXPECT_EQ(journal_of_type(reader, "sales"), std::optional<std::uint64_t>(2));
  EXPECT_FALSE(journal_of_type(reader, "cash"));
  // "cash" above is a choice that no journal has, while "Sales" is no choice at all, since the
  // names are compared with their case. Both give nothing.
  EXPECT_FALSE(journal_of_type(reader, "Sales"));
}

TEST(LookupsRows, ThroughANamedIndex) {
  Administration adm;
  std::uint64_t relation = adm.insert("relation", {});
  // The numbers run B, then A, against the order of insertion, so the ids 1 and 3 expected below
  // show that the rows do not come sorted by number. Document 2 has no relation and must stay out.
  adm.insert("sales_document", {{"relation", Value::Reference{relation}}, {"number", Value::Text{"B"}}});
  adm.insert("sales_document", {});
  adm.insert("sales_document", {{"relation", Value::Reference{relation}}, {"number", Value::Text{"A"}}});
  FoundTable documents = adm.table("sales_document");
  auto reader = begin_read(*adm.engine, system_context());
  const Value key[] = {Value::Reference{relation}};
  auto rows = find_rows_by_index(reader, documents, "by_relation", key);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 1u);
  EXPECT_EQ(rows[1].id, 3u);
  // An index name the table lacks gives no rows; it is not an error.
  EXPECT_TRUE(find_rows_by_index(reader, documents, "nothing", key).empty());
}

TEST(LookupsReferencedRowName, TheStoredNameOrNothing) {
  Administration adm;
  const std::uint64_t named = adm.insert("relation", {{"name", Value::Text{"Bakker Bart"}}});
  const std::uint64_t document = adm.insert("sales_document", {});
  auto reader = begin_read(*adm.engine, system_context());
  const auto& tables = reader.catalogue().tables;
  // The cell must be a reference to an existing row of a known table that has a name column. The
  // lines below break these conditions one at a time, and each gives an empty text.
  EXPECT_EQ(referenced_row_name(tables, reader, "relation", Value::Reference{named}), "Bakker Bart");
  EXPECT_EQ(referenced_row_name(tables, reader, "relation", Value::Reference{999}), "");
  EXPECT_EQ(referenced_row_name(tables, reader, "relation", Value::Text{"Bakker Bart"}), "");
  EXPECT_EQ(referenced_row_name(tables, reader, "nowhere", Value::Reference{named}), "");
  // A table without a name column.
  EXPECT_EQ(referenced_row_name(tables, reader, "sales_document", Value::Reference{document}), "");
}

TEST(LookupsMisc, NowAndDefaultLanguage) {
  Administration adm;
  // Taken before now_value reads the clock, so the stamp may equal it but not precede it.
  std::int64_t before = system_now_micros();
  Value now = now_value();
  ASSERT_TRUE(now.is<Value::Timestamp>());
  EXPECT_GE(now.get<Value::Timestamp>().micros, before);
  // "en" stands first in the release's app languages. This is not the language of an
  // administration without settings, whose words are Dutch.
  EXPECT_EQ(default_language(adm.release), "en");
}

// Works on a table and rows built by hand, without an engine. The cells of a row follow the order
// in which the columns are added below, and the number after the cells is the row's id.
TEST(LookupsAdministrations, ActiveRowsWithTheirLanguages) {
  Table table;
  table.name = "administration";
  auto add = [&](std::string name, ColumnType::Kind kind, std::vector<std::string> values = {}) {
    Column column;
    column.name = std::move(name);
    column.ty = {kind, {}};
    column.values = std::move(values);
    table.columns.push_back(column);
  };
  add("name", ColumnType::Kind::Text);
  add("directory", ColumnType::Kind::Text);
  add("language", ColumnType::Kind::Enum, {"nl", "en"});
  add("active", ColumnType::Kind::Boolean);
  std::vector<Row> rows = {
      {{Value::Text{"Bakery"}, Value::Text{"1"}, Value::Enum{1}, Value::Boolean{true}}, 1, 1},
      {{Value::Text{"Closed"}, Value::Text{"2"}, Value::Enum{0}, Value::Boolean{false}}, 2, 1},
      {{Value::Code{"Garage"}, Value{}, Value::Enum{5}, Value::Boolean{true}}, 4, 1},
      {{Value::Text{"Unset"}, Value::Text{"5"}, Value{}, Value{}}, 5, 1},
  };
  // Bakery's choice 1 of {"nl", "en"} is "en". Garage's choice 5 lies outside the list, so it
  // takes the fallback "de"; its name is read from a Code cell and its Null directory becomes "".
  // Closed is inactive and Unset has a Null for active, so both are left out.
  EXPECT_EQ(administration_entries(table, rows, "de"),
            (std::vector<AdministrationEntry>{{"Bakery", "1", 1, "en"}, {"Garage", "", 4, "de"}}));
  // Column 3 is "active". Once it is hidden no row counts as active, so the list is empty instead
  // of holding every administration.
  table.columns.edit()[3].hidden = true;
  EXPECT_TRUE(administration_entries(table, rows, "de").empty());
}

}  // namespace
}  // namespace tarnivel

namespace tarnivel::lookups_test {
namespace {

using logic_test::SmallAdministration;

// Here "shipped" has no index, so its rows must be found without one. The "line" table serves the
// test of references at the end.
constexpr std::string_view kShippedTables = R"({
  "vat_code": {"columns": {"name": {"type": "Text"}}},
  "ledger_account": {"columns": {"name": {"type": "Text"}}},
  "shipped": {"columns": {"table": {"type": "Text"}, "key": {"type": "Code"}, "row": {"type": "AnyReference"}}},
  "line": {"columns": {"account": {"type": "Reference", "table": "ledger_account"}},
           "indexes": {"account": {"on": "account"}}}
})";

TEST(LookupsFindShippedRow, ByTableKeyAndTheReferencesTable) {
  SmallAdministration adm(kShippedTables);
  FoundTable codes = adm.table("vat_code");
  FoundTable accounts = adm.table("ledger_account");
  std::uint64_t high = adm.insert("vat_code", {{"name", Value::Text{"21 %"}}});
  std::uint64_t keyless = adm.insert("vat_code", {});
  std::uint64_t account = adm.insert("ledger_account", {});
  // A row pointing into another table is passed over, though table name and key match.
  adm.insert("shipped", {{"table", Value::Text{"vat_code"}}, {"key", Value::Code{"V21"}},
                         {"row", Value::AnyReference{accounts.number, account}}});
  adm.insert("shipped", {{"table", Value::Text{"vat_code"}}, {"key", Value::Code{"V21"}},
                         {"row", Value::AnyReference{codes.number, high}}});
  // The key is left out and so stored as Null, which a search for the empty key must find.
  adm.insert("shipped", {{"table", Value::Text{"vat_code"}}, {"row", Value::AnyReference{codes.number, keyless}}});
  auto read = adm.read();
  EXPECT_EQ(find_shipped_row(read, "vat_code", "V21"), std::optional<std::uint64_t>(high));
  EXPECT_FALSE(find_shipped_row(read, "vat_code", "V9"));
  EXPECT_EQ(find_shipped_row(read, "vat_code", ""), std::optional<std::uint64_t>(keyless));  // Null: the empty key
  EXPECT_FALSE(find_shipped_row(read, "nowhere", "V21"));

  // A release without a "shipped" table must answer nothing as well.
  SmallAdministration without(R"({"vat_code": {"columns": {"name": {"type": "Text"}}}})");
  EXPECT_FALSE(find_shipped_row(without.read(), "vat_code", "V21"));
}

// The same answers with the index on (table, key) the release has as without it.
TEST(LookupsFindShippedRow, WithAndWithoutTheIndex) {
  // The index is unique, so the rows below use each pair of table and key once, unlike the test
  // above, which ships V21 of vat_code twice.
  const std::string indexed(R"({"vat_code": {"columns": {"name": {"type": "Text"}}},
    "ledger_account": {"columns": {"name": {"type": "Text"}}},
    "shipped": {"columns": {"table": {"type": "Text"}, "key": {"type": "Code"}, "row": {"type": "AnyReference"}},
                "indexes": {"key": {"on": ["table", "key"], "unique": true}}}})");
  for (const std::string_view tables : {std::string_view(indexed), kShippedTables}) {
    SmallAdministration adm(tables);
    FoundTable codes = adm.table("vat_code");
    FoundTable accounts = adm.table("ledger_account");
    const std::uint64_t high = adm.insert("vat_code", {});
    const std::uint64_t keyless = adm.insert("vat_code", {});
    const std::uint64_t account = adm.insert("ledger_account", {});
    // The key is a whole Value, so that a case can pass Null as well as a Code.
    auto ship = [&](const char* table, Value key, FoundTable& into, std::uint64_t id) {
      adm.insert("shipped", {{"table", Value::Text{table}}, {"key", std::move(key)},
                             {"row", Value::AnyReference{into.number, id}}});
    };
    ship("ledger_account", Value::Code{"V21"}, accounts, account);
    ship("vat_code", Value::Code{"V21"}, codes, high);
    ship("vat_code", Value::Code{"V9"}, accounts, account);  // into another table
    ship("vat_code", Value(), codes, keyless);
    struct Case {
      const char* table;
      const char* key;
      std::optional<std::uint64_t> found;
    };
    // The last case, "V2", is the beginning of the shipped "V21": a key must match in full, also
    // when an index is searched.
    const Case cases[] = {
        {"vat_code", "V21", high},      {"ledger_account", "V21", account}, {"vat_code", "V9", std::nullopt},
        {"vat_code", "v21", std::nullopt},  // the key as shipped, not as the index folds it
        {"vat_code", "", keyless},          // Null: the empty key
        {"vat_code", "V2", std::nullopt},
    };
    auto read = adm.read();
    for (const Case& c : cases)
      EXPECT_EQ(find_shipped_row(read, c.table, c.key), c.found) << c.table << " " << c.key << " in " << tables;
  }
}

TEST(LookupsIdsReferringTo, AscendingIdsThroughTheIndex) {
  SmallAdministration adm(kShippedTables);
  std::uint64_t account = adm.insert("ledger_account", {});
  std::uint64_t other = adm.insert("ledger_account", {});
  adm.insert("line", {{"account", Value::Reference{account}}});
  adm.insert("line", {{"account", Value::Reference{other}}});
  adm.insert("line", {{"account", Value::Reference{account}}});
  FoundTable lines = adm.table("line");
  auto read = adm.read();
  EXPECT_EQ(ids_referring_to(read, lines, "account", account), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_TRUE(ids_referring_to(read, lines, "account", 99).empty());
  // A column the table lacks gives an empty list, just like the id 99 that no line refers to.
  EXPECT_TRUE(ids_referring_to(read, lines, "nothing", account).empty());
}

}  // namespace
}  // namespace tarnivel
