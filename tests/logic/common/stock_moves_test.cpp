/*
 * Checks the helpers that find or make the places stock moves between, and the one that writes a
 * move. They work inside a write the caller opens and commits, so a row made by one call is found
 * by the next before anything is stored. A warehouse comes first, then a location in it, then a
 * move between two locations. Names and codes of new places come from the words of the
 * administration's language. Results are optional, and an empty one means that the place or row
 * could not be found or made.
 */
#include "logic/common/stock_moves.h"

#include <gtest/gtest.h>

#include "logic/core/small_administration.h"
#include "types/time.h"

namespace tarnivel::stock_moves_test {
namespace {

using logic_test::SmallAdministration;

// The details the tests lean on: codes are unique per warehouse table and per warehouse for
// locations, usage falls back to "internal" and state to "draft", while kind is required and has
// no default.
constexpr std::string_view kTables = R"({
  "settings": {"single": true, "columns": {"language": {"type": "Text"}}},
  "warehouse": {"columns": {"code": {"type": "Code", "required": true}, "name": {"type": "Text"},
                            "main": {"type": "Boolean", "default": false},
                            "active": {"type": "Boolean", "default": true}},
                "indexes": {"code": {"on": "code", "unique": true}}},
  "location": {"columns": {"warehouse": {"type": "Reference", "table": "warehouse"}, "code": {"type": "Code"},
                           "name": {"type": "Text"},
                           "usage": {"type": "Enum", "values": ["internal", "receiving", "shipping", "transit",
                                                                "production", "scrap", "inventory"],
                                     "default": "internal"},
                           "active": {"type": "Boolean", "default": true}},
               "indexes": {"code": {"on": ["warehouse", "code"], "unique": true}}},
  "product": {"columns": {"name": {"type": "Text"}, "stock": {"type": "Boolean"}}},
  "stock_transfer": {"columns": {"name": {"type": "Text"}}},
  "stock_move": {"columns": {
    "transfer": {"type": "Reference", "table": "stock_transfer"},
    "kind": {"type": "Enum", "values": ["receipt", "delivery", "transfer", "adjustment", "scrap", "production",
                                        "consumption", "opening"], "required": true},
    "state": {"type": "Enum", "values": ["draft", "reserved", "done", "cancelled"], "required": true,
              "default": "draft"},
    "date": {"type": "Date"}, "product": {"type": "Reference", "table": "product"}, "quantity": {"type": "Quantity"},
    "from": {"type": "Reference", "table": "location"}, "to": {"type": "Reference", "table": "location"},
    "source": {"type": "AnyReference"}, "description": {"type": "Text"}}}
})";

// A table word is a pair, and the first of it names a new warehouse. There is no word for the
// usage "scrap" in either language, nor for "internal" in "en", so a lookup can come up empty.
constexpr std::string_view kWords = R"({
  "nl": {"tables.warehouse": ["Magazijn", "Magazijnen"], "tables.location.usage.internal": "Opslag",
         "tables.location.usage.transit": "Onderweg"},
  "en": {"tables.warehouse": ["Stra\u00dfe store", "Stores"], "tables.location.usage.transit": "In transit"}
})";

struct Stock {
  SmallAdministration adm{kTables, kWords};

  // The active flag has three cases: true, false, and nullopt for a Null cell, which the helpers
  // treat differently from false.
  std::uint64_t warehouse(std::string code, bool main, std::optional<bool> active = true) {
    return adm.insert("warehouse", {{"code", Value::Code{std::move(code)}},
                                    {"main", Value::Boolean{main}},
                                    {"active", active ? Value(Value::Boolean{*active}) : Value{}}});
  }
  // Takes active as a Value so that a test can pass Null; the usage must be one of the choices in
  // the table, as it is looked up by name.
  std::uint64_t location(std::uint64_t warehouse, std::string code, std::string_view usage, Value active) {
    return adm.insert("location", {{"warehouse", Value::Reference{warehouse}},
                                   {"code", Value::Code{std::move(code)}},
                                   {"usage", adm.enum_of("location", "usage", usage)},
                                   {"active", std::move(active)}});
  }
  // Opens a new read on each call, so the tests call it after the commit to count what was stored.
  std::size_t count(std::string_view table) { return adm.read().rows_of_table(adm.table(table).number).size(); }
};

TEST(MainWarehouse, MadeOnceWhenThereIsNone) {
  Stock s;
  auto write = s.adm.write();
  auto first = main_warehouse(s.adm.state, write);
  // Nothing is committed yet, so this call has to find the row the first one added to the same
  // write. Otherwise the count below would be 2.
  auto second = main_warehouse(s.adm.state, write);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  ASSERT_TRUE(commit(std::move(write)));
  EXPECT_EQ(s.count("warehouse"), 1u);
  // No settings row was inserted, and the words used are those of "nl": the name is the word as it
  // stands, the code its upper case.
  EXPECT_EQ(s.adm.cell_of("warehouse", *first, "code"), Value(Value::Code{"MAGAZIJN"}));
  EXPECT_EQ(s.adm.cell_of("warehouse", *first, "name"), Value(Value::Text{"Magazijn"}));
  EXPECT_EQ(s.adm.cell_of("warehouse", *first, "main"), Value(Value::Boolean{true}));
  EXPECT_EQ(s.adm.cell_of("warehouse", *first, "active"), Value(Value::Boolean{true}));
}

TEST(MainWarehouse, InTheAdministrationsLanguageInFullUpperCase) {
  Stock s;
  s.adm.insert("settings", {{"language", Value::Text{"en"}}});
  auto write = s.adm.write();
  auto made = main_warehouse(s.adm.state, write);
  ASSERT_TRUE(commit(std::move(write)));
  // The sharp s becomes two letters, so the code is longer than the word. The space stays, unlike
  // in a location code, where it becomes an underscore.
  EXPECT_EQ(s.adm.cell_of("warehouse", *made, "code"), Value(Value::Code{"STRASSE STORE"}));
}

TEST(MainWarehouse, WhichOneIsChosen) {
  Stock s;
  s.warehouse("OLD", true, false);  // inactive, even though main
  // With no active main warehouse, this one is chosen over B, which is equally active and not main
  // but was inserted later.
  std::uint64_t unset = s.warehouse("UNSET", false, std::nullopt);
  s.warehouse("B", false);
  {
    auto write = s.adm.write();
    EXPECT_EQ(main_warehouse(s.adm.state, write), std::optional<std::uint64_t>(unset));  // Null active is active
  }
  // Inserted last, yet chosen: an active main warehouse goes before the earlier ones that are not
  // main.
  std::uint64_t main = s.warehouse("C", true);
  auto write = s.adm.write();
  EXPECT_EQ(main_warehouse(s.adm.state, write), std::optional<std::uint64_t>(main));
}

TEST(MainWarehouse, AllInactiveUsesTheOneOfTheCodeOrMakesIt) {
  // Without a unique index nothing would stop a second MAGAZIJN: the one there is used.
  constexpr std::string_view kLooseTables = R"({
    "settings": {"single": true, "columns": {"language": {"type": "Text"}}},
    "warehouse": {"columns": {"code": {"type": "Code", "required": true}, "main": {"type": "Boolean"},
                              "active": {"type": "Boolean"}, "name": {"type": "Text"}},
                  "indexes": {"code": {"on": "code"}}}
  })";
  // chosen is a row id. The inactive warehouse is the first row and has id 1, so 2 means that a
  // new one was made and 1 that the existing one was used.
  struct Case {
    const char* name;
    const char* inactive_code;
    std::uint64_t chosen;
    std::size_t warehouses;
  } cases[] = {
      {"another code", "ELSEWHERE", 2, 2},
      {"the code a new one would get", "MAGAZIJN", 1, 1},
  };
  for (const Case& c : cases) {
    // With kTables a second MAGAZIJN would fail at the commit; with the loose tables it would be
    // stored, and only the count of warehouses would show it.
    for (std::string_view tables : {kTables, kLooseTables}) {
      SmallAdministration adm{tables, kWords};
      adm.insert("warehouse", {{"code", Value::Code{c.inactive_code}}, {"main", Value::Boolean{true}},
                               {"active", Value::Boolean{false}}});
      auto write = adm.write();
      EXPECT_EQ(main_warehouse(adm.state, write), std::optional<std::uint64_t>(c.chosen)) << c.name;
      EXPECT_TRUE(commit(std::move(write))) << c.name;
      EXPECT_EQ(adm.read().rows_of_table(adm.table("warehouse").number).size(), c.warehouses) << c.name;
    }
  }
}

TEST(EnsureLocation, ReusesAnActiveOneOfTheUsage) {
  Stock s;
  std::uint64_t w = s.warehouse("W", true);
  std::uint64_t other = s.warehouse("V", false);
  s.location(other, "A", "transit", Value::Boolean{true});  // another warehouse
  s.location(w, "B", "transit", Value::Boolean{false});     // inactive
  // A Null active counts as active here too. C and D both qualify, and the earlier one is taken.
  std::uint64_t unset = s.location(w, "C", "transit", Value{});
  s.location(w, "D", "transit", Value::Boolean{true});
  auto write = s.adm.write();
  EXPECT_EQ(ensure_location(s.adm.state, write, w, "transit"), std::optional<std::uint64_t>(unset));
}

TEST(EnsureLocation, MakesOneNamedByTheWord) {
  struct Case {
    const char* language;
    const char* usage;
    const char* code;
    const char* name;
    const char* stored_usage;
  };
  // The code is the name in upper case with the space as an underscore: "In transit" gives
  // IN_TRANSIT. A usage that is no choice of the column still gives the name and code, but the
  // stored usage is "internal".
  const Case cases[] = {
      {"nl", "transit", "ONDERWEG", "Onderweg", "transit"},
      {"nl", "internal", "OPSLAG", "Opslag", "internal"},
      {"en", "transit", "IN_TRANSIT", "In transit", "transit"},
      {"nl", "scrap", "SCRAP", "scrap", "scrap"},                       // no word: the usage itself
      {"nl", "quarantine", "QUARANTINE", "quarantine", "internal"},     // no choice: the default
  };
  for (const Case& c : cases) {
    Stock s;
    // A new administration per case, since the language is read from its settings row and a
    // location left by an earlier case could be reused.
    s.adm.insert("settings", {{"language", Value::Text{c.language}}});
    std::uint64_t w = s.warehouse("W", true);
    auto write = s.adm.write();
    auto made = ensure_location(s.adm.state, write, w, c.usage);
    ASSERT_TRUE(made);
    ASSERT_TRUE(commit(std::move(write)));
    EXPECT_EQ(s.adm.cell_of("location", *made, "code"), Value(Value::Code{c.code})) << c.usage;
    EXPECT_EQ(s.adm.cell_of("location", *made, "name"), Value(Value::Text{c.name})) << c.usage;
    EXPECT_EQ(s.adm.cell_of("location", *made, "usage"), s.adm.enum_of("location", "usage", c.stored_usage));
    EXPECT_EQ(s.adm.cell_of("location", *made, "warehouse"), Value(Value::Reference{w}));
    EXPECT_EQ(s.adm.cell_of("location", *made, "active"), Value(Value::Boolean{true}));
  }
}

TEST(EnsureLocation, OneOfTheSameCodeIsUsedActiveOrNot) {
  // An inactive location of the usage that holds the code is used; one of another usage
  // that holds it is no place for the goods.
  struct Case {
    const char* name;
    const char* usage;
    bool used;
  } cases[] = {
      {"the same usage, inactive", "transit", true},
      {"another usage", "internal", false},
  };
  for (const Case& c : cases) {
    Stock s;
    std::uint64_t w = s.warehouse("W", true);
    // No active transit location exists, so a new one would be made, and its code would be
    // ONDERWEG as well. That code is already taken in this warehouse, which brings the call to the
    // row held here.
    const std::uint64_t held = s.location(w, "ONDERWEG", c.usage, Value::Boolean{false});
    auto write = s.adm.write();
    EXPECT_EQ(ensure_location(s.adm.state, write, w, "transit"),
              c.used ? std::optional<std::uint64_t>(held) : std::nullopt)
        << c.name;
    // The commit succeeds in the refused case too, and the count stays 1: the call that returned
    // nothing left no second location in the write.
    EXPECT_TRUE(commit(std::move(write))) << c.name;
    EXPECT_EQ(s.count("location"), 1u) << c.name;
  }
}

TEST(InternalTransitLocation, MakesWarehouseAndLocationInOneCall) {
  Stock s;
  auto write = s.adm.write();
  // The pair is the warehouse and then the location. Whatever the name says, the location has the
  // usage "internal", as the check below shows.
  auto pair = internal_transit_location(s.adm.state, write);
  ASSERT_TRUE(pair);
  // The readers accept a write as well as a read, and through it they see rows that are not
  // committed yet.
  EXPECT_EQ(location_warehouse(write, pair->second), std::optional<std::uint64_t>(pair->first));
  EXPECT_EQ(location_usage(write, pair->second), std::optional<std::string>("internal"));
  // Asking again in the same write gives the same two ids, so callers can call it repeatedly
  // without adding places.
  EXPECT_EQ(internal_transit_location(s.adm.state, write), pair);
  ASSERT_TRUE(commit(std::move(write)));
  EXPECT_EQ(s.count("warehouse"), 1u);
  EXPECT_EQ(s.count("location"), 1u);
}

TEST(StockReaders, LocationsAndProducts) {
  Stock s;
  std::uint64_t w = s.warehouse("W", true);
  std::uint64_t scrap = s.location(w, "S", "scrap", Value{});
  // Has neither a warehouse nor a usage: the usage reads as the default, while the warehouse has
  // no default and reads as none.
  std::uint64_t loose = s.adm.insert("location", {{"code", Value::Code{"L"}}});
  std::uint64_t kept = s.adm.insert("product", {{"stock", Value::Boolean{true}}});
  std::uint64_t unset = s.adm.insert("product", {});
  std::uint64_t not_kept = s.adm.insert("product", {{"stock", Value::Boolean{false}}});
  auto read = s.adm.read();
  EXPECT_EQ(location_usage(read, scrap), std::optional<std::string>("scrap"));
  EXPECT_EQ(location_usage(read, loose), std::optional<std::string>("internal"));  // the default
  EXPECT_FALSE(location_usage(read, 99));
  EXPECT_EQ(location_warehouse(read, scrap), std::optional<std::uint64_t>(w));
  EXPECT_FALSE(location_warehouse(read, loose));
  EXPECT_TRUE(is_stock_product(read, kept));
  // Only a stored true makes a stock product; Null, false and a missing row all give false.
  EXPECT_FALSE(is_stock_product(read, unset));
  EXPECT_FALSE(is_stock_product(read, not_kept));
  EXPECT_FALSE(is_stock_product(read, 99));
}

TEST(InsertStockMove, TheRowItWrites) {
  Stock s;
  std::uint64_t w = s.warehouse("W", true);
  std::uint64_t from = s.location(w, "A", "receiving", Value{});
  std::uint64_t to = s.location(w, "B", "internal", Value{});
  std::uint64_t product = s.adm.insert("product", {{"stock", Value::Boolean{true}}});
  std::uint64_t transfer = s.adm.insert("stock_transfer", {});
  FoundTable transfers = s.adm.table("stock_transfer");
  const std::int32_t day = *parse_date("2026-03-05");
  auto write = s.adm.write();
  // The quantity is larger than 32 bits can hold, so a narrowing on the way to the cell would
  // show. The transfer is passed twice: as source it carries its table number, as transfer only
  // the row id.
  auto with_transfer = insert_stock_move(write, {"receipt", "done", day, product, 25'000'000'000, from, to,
                                                 Value::AnyReference{transfers.number, transfer}, transfer});
  // "lost" is no choice of state. The insert still succeeds, because that column has a default to
  // fall back on.
  auto unknown_state = insert_stock_move(write, {"delivery", "lost", day, product, 1, to, from, Value{}, std::nullopt});
  ASSERT_TRUE(with_transfer && unknown_state);
  ASSERT_TRUE(commit(std::move(write)));
  FoundTable moves = s.adm.table("stock_move");
  auto row = s.adm.row("stock_move", *with_transfer);
  EXPECT_EQ(cell(moves.table, *row, "transfer"), Value(Value::Reference{transfer}));
  EXPECT_EQ(cell(moves.table, *row, "kind"), s.adm.enum_of("stock_move", "kind", "receipt"));
  EXPECT_EQ(cell(moves.table, *row, "state"), s.adm.enum_of("stock_move", "state", "done"));
  EXPECT_EQ(cell(moves.table, *row, "date"), Value(Value::Date{day}));
  EXPECT_EQ(cell(moves.table, *row, "product"), Value(Value::Reference{product}));
  EXPECT_EQ(cell(moves.table, *row, "quantity"), Value(Value::Quantity{25'000'000'000}));
  EXPECT_EQ(cell(moves.table, *row, "from"), Value(Value::Reference{from}));
  EXPECT_EQ(cell(moves.table, *row, "to"), Value(Value::Reference{to}));
  EXPECT_EQ(cell(moves.table, *row, "source"), Value(Value::AnyReference{transfers.number, transfer}));
  auto second = s.adm.row("stock_move", *unknown_state);
  // nullopt for the transfer becomes a Null cell, which the column allows as it is not required.
  EXPECT_TRUE(cell(moves.table, *second, "transfer").is_null());
  EXPECT_EQ(cell(moves.table, *second, "state"), s.adm.enum_of("stock_move", "state", "draft"));  // the default

  // A kind that is no choice is Null, which the required column refuses.
  auto refused = s.adm.write();
  // Unlike the state, kind has no default, so nothing fills the gap and the refusal comes at the
  // commit.
  insert_stock_move(refused, {"teleport", "done", day, product, 1, from, to, Value{}, std::nullopt});
  EXPECT_FALSE(commit(std::move(refused)));
}

TEST(StockHelpers, NothingWithoutTheirTables) {
  // Only a table the helpers don't use, so each of them has to notice that its own tables are
  // missing.
  SmallAdministration adm(R"({"relation": {"columns": {"name": {"type": "Text"}}}})");
  auto write = adm.write();
  EXPECT_FALSE(main_warehouse(adm.state, write));
  EXPECT_FALSE(ensure_location(adm.state, write, 1, "internal"));
  EXPECT_FALSE(internal_transit_location(adm.state, write));
  EXPECT_FALSE(location_usage(write, 1));
  EXPECT_FALSE(location_warehouse(write, 1));
  EXPECT_FALSE(is_stock_product(write, 1));
  EXPECT_FALSE(insert_stock_move(write, {"receipt", "done", 0, 1, 1, 1, 1, Value{}, std::nullopt}));
  // Returning nothing is not enough: the write must also be left without touched rows, so that the
  // caller can go on and commit it.
  EXPECT_TRUE(write.touched_rows().empty());
}

}  // namespace
}  // namespace tarnivel
