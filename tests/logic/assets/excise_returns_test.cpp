/*
 * Tests the way of an excise return from stock moves to a booked entry. Preparing gathers the
 * finished moves of the return's month and warehouse, or of its receipt, and writes a line per
 * category and alcohol, from which the return's amount follows. Filing books that amount between
 * the excise cost account and the account in the settings, and stamps the return with the day and
 * the entry. From then on the figures are frozen, so a return has to be prepared before it is
 * filed.
 */
#include "logic/assets/excise_returns.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::excise_returns_test {
namespace {

using namespace fixed_asset_test;
using Lines = std::vector<std::string>;

// A warehouse under excise with its stock, receiving and shipping locations, products
// of beer and wine, and March 2024.
class ExciseReturns : public ::testing::Test {
 protected:
  ExciseBooks books;
  // Ids of rows that SetUp inserts. Whether a move counts depends on the usage and warehouse of
  // its locations, so the locations differ in just those two.
  std::uint64_t shop = 0, stock = 0, transit = 0, receiving = 0, shipping = 0, other_stock = 0;
  std::uint64_t bonded = 0, lager = 0, pils = 0, syrup = 0, wine = 0, water = 0;

  // The period has to be there before a return can be prepared for it, and the rates before the
  // lines, which take their rate from them.
  void SetUp() override {
    books.month(2024, 3, "2024-03-01", "2024-03-31");
    shop = books.insert("warehouse", {{"name", text("Shop")}});
    const std::uint64_t elsewhere = books.insert("warehouse", {{"name", text("Elsewhere")}});
    stock = location(shop, "internal");
    transit = location(shop, "transit");
    receiving = location(shop, "receiving");
    // Shipping belongs to no warehouse, so a move into it leaves the shop.
    shipping = location(std::nullopt, "shipping");
    other_stock = location(elsewhere, "internal");
    bonded = books.insert("excise_warehouse", {{"name", text("Bonded")}, {"warehouse", ref(shop)}});
    // Volumes are litres per piece. Lager and syrup differ only in the concentrate flag, so a
    // difference between their volumes on a return comes from that flag.
    lager = product("beer", "0.33", "0.05");
    pils = product("beer", "0.5", "0.05");
    syrup = product("beer", "0.33", "0.05", true);
    wine = product("wine", "0.75", "0.12");
    water = product("", "1", "");
    books.rate("beer", "2024-01-01", std::nullopt, "", "8.83");
    books.rate("wine", "2024-01-01", std::nullopt, "", "88.36");
  }
  std::uint64_t location(std::optional<std::uint64_t> warehouse, std::string_view usage) {
    return books.insert("location", {{"warehouse", warehouse ? ref(*warehouse) : Value()},
                                     {"usage", books.choice("location", "usage", usage)}});
  }
  std::uint64_t product(std::string_view category, std::string_view litres, std::string_view alcohol,
                        bool concentrate = false) {
    return books.insert("product", {{"excise_category",
                                     category.empty() ? Value() : books.choice("product", "excise_category", category)},
                                    {"volume", quantity(litres)},
                                    {"alcohol", alcohol.empty() ? Value() : percentage(alcohol)},
                                    {"concentrate", Value::Boolean{concentrate}}});
  }
  // Inserts a move with its state and done quantity already set, in place of taking a transfer
  // through its steps. Without a transfer the move belongs to no receipt.
  void move(std::optional<std::uint64_t> transfer, std::string_view date, std::uint64_t product_id,
            std::string_view count, std::uint64_t from, std::uint64_t to, std::string_view state = "done") {
    books.insert("stock_move", {{"transfer", transfer ? ref(*transfer) : Value()},
                                {"state", books.choice("stock_move", "state", state)},
                                {"date", day(date)},
                                {"product", ref(product_id)},
                                {"done_quantity", quantity(count)},
                                {"from", ref(from)},
                                {"to", ref(to)}});
  }
  // "category volume alcohol rate amount" of the return's lines, in id order.
  Lines lines() {
    // The order of the lines is part of what the tests compare. A line without a category shows a
    // dash.
    FoundTable t = books.table("excise_return_line");
    Lines out;
    for (const Row& line : books.rows("excise_return_line"))
      out.push_back(std::string(enum_choice_of(t.table, line.values, "category").value_or("-")) + " " +
                    words(cell(t.table, line, "volume")) + " " + words(cell(t.table, line, "alcohol")) + " " +
                    words(cell(t.table, line, "rate")) + " " + words(cell(t.table, line, "amount")));
    return out;
  }
  // Gives an empty text when the action succeeds and the error's body when it is refused, so a
  // failing comparison shows the reason.
  std::string prepare(std::uint64_t excise_return) {
    auto done = books.run("prepare_excise_return", excise_return);
    return done ? "" : body(done.error());
  }
};

TEST_F(ExciseReturns, AWarehouseReturnTotalsTheMonthsShipmentsPerCategoryAndAlcohol) {
  // This move and the next lie on the first and last day of the month, and both days count.
  move(std::nullopt, "2024-03-01", lager, "10", stock, shipping);
  // Goods in transit still belong to the warehouse, so this shipment counts while the later move
  // from stock to transit does not.
  move(std::nullopt, "2024-03-31", pils, "2", transit, shipping);
  move(std::nullopt, "2024-03-15", syrup, "10", stock, shipping);
  move(std::nullopt, "2024-03-15", wine, "4", stock, shipping);
  move(std::nullopt, "2024-03-15", water, "100", stock, shipping);   // no excise category
  // The lager moves of 1000 pieces must all stay out; a single one let in would add 330 litres to
  // the beer line.
  move(std::nullopt, "2024-04-01", lager, "1000", stock, shipping);  // the day after
  move(std::nullopt, "2024-02-29", lager, "1000", stock, shipping);  // the day before
  move(std::nullopt, "2024-03-15", lager, "1000", stock, transit);   // stays in the warehouse
  // This move and the two after it each differ from a counted one in a single respect: another
  // warehouse, the receiving location, a state that is not done.
  move(std::nullopt, "2024-03-15", lager, "1000", other_stock, shipping);
  move(std::nullopt, "2024-03-15", lager, "1000", receiving, shipping);
  move(std::nullopt, "2024-03-15", lager, "1000", stock, shipping, "draft");
  const std::uint64_t march =
      books.insert("excise_return", {{"period", period(2024, 3)}, {"excise_warehouse", ref(bonded)}});

  // 3.3 + 1.0 + 13.2 litres of beer at 5 %, 3 litres of wine at 12 %.
  for (int run = 0; run < 2; ++run) {
    // The second run has to replace the lines of the first; adding to them would give four.
    ASSERT_EQ(prepare(march), "") << run;
    // The syrup's 10 x 0.33 = 3.3 litres count four times as a concentrate, which gives 13.2. Beer
    // then comes to 17.5 litres or 0.175 hectolitre, and 0.175 x 8.83 = 1.54525 becomes 1.55. Wine
    // is 0.03 x 88.36 = 2.6508, or 2.65.
    EXPECT_EQ(lines(), (Lines{"beer 0.175 0.05 8.83 1.55", "wine 0.03 0.12 88.36 2.65"})) << run;
  }
  // The return adds up the rounded lines: 1.55 + 2.65.
  EXPECT_EQ(words(books.cell_of("excise_return", march, "amount")), "4.20");
}

TEST_F(ExciseReturns, AReceiptReturnCountsTheReceiptsMovesIntoStock) {
  const std::uint64_t receipt = books.insert("stock_transfer", {{"name", text("IN/1")}});
  const std::uint64_t other = books.insert("stock_transfer", {{"name", text("IN/2")}});
  move(receipt, "2023-01-01", lager, "10", shipping, stock);  // its date plays no part
  move(receipt, "2024-03-02", pils, "10", shipping, transit);
  move(receipt, "2024-03-02", wine, "10", shipping, receiving);  // into receiving: not counted
  move(receipt, "2024-03-02", pils, "10", shipping, stock, "draft");
  move(other, "2024-03-02", pils, "10", shipping, stock);
  // A receipt into the excise warehouse of a small brewery: the receipt decides the
  // moves, the warehouse the rate.
  const std::uint64_t brewery =
      books.insert("excise_warehouse",
                   {{"name", text("Brewery")}, {"warehouse", ref(shop)}, {"small_brewery", Value::Boolean{true}}});
  books.rate("beer", "2024-01-01", std::nullopt, "", "7.00", "hectolitre", "", true);
  const std::uint64_t in = books.insert(
      "excise_return", {{"period", period(2024, 3)}, {"receipt", ref(receipt)}, {"excise_warehouse", ref(brewery)}});
  ASSERT_EQ(prepare(in), "");
  // 10 x 0.33 + 10 x 0.5 = 8.3 litres, or 0.083 hectolitre, and 0.083 x 7.00 = 0.581. The ordinary
  // rate of 8.83 would have given 0.73.
  EXPECT_EQ(lines(), (Lines{"beer 0.083 0.05 7.00 0.58"}));
}

TEST_F(ExciseReturns, PreparingRefusals) {
  const std::uint64_t nowhere = books.insert("excise_return", {{"period", period(2024, 3)}});
  EXPECT_EQ(
      prepare(nowhere),
      R"({"code":"invalid","params":{"why":"a return is of an excise warehouse or of a receipt"},"column":"excise_warehouse"})");
  // SetUp gives only March a period row, so April is refused although its warehouse is in order.
  const std::uint64_t april =
      books.insert("excise_return", {{"period", period(2024, 4)}, {"excise_warehouse", ref(bonded)}});
  EXPECT_EQ(prepare(april), R"({"code":"invalid","params":{"why":"no such period"},"column":"period"})");
  // Both handlers are called directly, without a row and with an id that does not exist; the two
  // cases get the same answer.
  for (ActionHandler handler : {prepare_excise_return, file_excise_return}) {
    for (std::optional<std::uint64_t> row : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(999)}) {
      auto refused = books.call(handler, row);
      ASSERT_FALSE(refused);
      EXPECT_EQ(body(refused.error()), R"({"code":"missing","params":{},"column":null})");
    }
  }
  // A refused preparation leaves no lines behind.
  EXPECT_TRUE(books.rows("excise_return_line").empty());
}

TEST_F(ExciseReturns, FilingBooksTheReturnOnce) {
  move(std::nullopt, "2024-03-01", wine, "100", stock, shipping);  // 75 litres: 66.27
  const std::uint64_t march =
      books.insert("excise_return", {{"period", period(2024, 3)}, {"excise_warehouse", ref(bonded)}});
  ASSERT_EQ(prepare(march), "");
  ASSERT_EQ(words(books.cell_of("excise_return", march, "amount")), "66.27");
  const std::string today = format_date(books.today());

  auto file = [&](std::uint64_t id) {
    auto done = books.run("file_excise_return", id);
    return done ? std::string() : body(done.error());
  };
  // The requirements are checked one after another, so each step below supplies what was just
  // refused and meets the next: the account in the settings, the cost account, the general
  // journal.
  EXPECT_EQ(file(march),
            R"({"code":"invalid","params":{"why":"the settings name no excise_account"},"column":"excise_account"})");
  // A refusal must leave the return unfiled, because a filed one could not be filed again once the
  // settings are right.
  EXPECT_TRUE(books.cell_of("excise_return", march, "filed").is_null());
  const std::uint64_t payable = books.account("1500", "balance", "credit");
  books.settings({{"excise_account", ref(payable)}});
  EXPECT_EQ(file(march), R"({"code":"invalid","params":{"why":"the excise cost account is not there"},"column":null})");
  const std::uint64_t cost = books.account("4300", "result");
  // The key excise.excise ties the filing to its cost account: the row refers to the ledger
  // account by table number and id.
  books.insert("shipped", {{"table", text("ledger_account")},
                           {"key", code("excise.excise")},
                           {"row", Value::AnyReference{books.table("ledger_account").number, cost}}});
  // Turning the general journal into a bank journal leaves none to book in; it is turned back
  // after the refusal.
  ASSERT_TRUE(books.change("journal", books.general, {{"type", books.choice("journal", "type", "bank")}}));
  EXPECT_EQ(file(march), R"({"code":"invalid","params":{"why":"no general journal"},"column":null})");
  ASSERT_TRUE(books.change("journal", books.general, {{"type", books.choice("journal", "type", "general")}}));

  ASSERT_EQ(file(march), "");
  EXPECT_EQ(books.cell_of("excise_return", march, "filed"), day(today));
  const std::vector<std::uint64_t> entries = books.entries_of("excise_return", march);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(books.cell_of("excise_return", march, "entry"), ref(entries[0]));
  // The cost gets the positive amount and the payable account the negative one, so the entry adds
  // up to zero.
  EXPECT_EQ(books.entry_lines(entries[0]),
            (Lines{"#" + std::to_string(cost) + " 66.27", "#" + std::to_string(payable) + " -66.27"}));
  EXPECT_EQ(books.cell_of("entry", entries[0], "date"), day(today));
  EXPECT_EQ(books.cell_of("entry", entries[0], "description"), text("2024-03"));

  // A return of nothing is filed and books nothing.
  const std::uint64_t empty = books.insert("excise_return", {{"period", period(2024, 3)}});
  // This return was not prepared and names neither a warehouse nor a receipt. Preparing would
  // refuse it for that, but filing accepts it.
  ASSERT_EQ(file(empty), "");
  EXPECT_EQ(books.cell_of("excise_return", empty, "filed"), day(today));
  EXPECT_TRUE(books.entries_of("excise_return", empty).empty());
}

TEST_F(ExciseReturns, AFiledReturnStaysAsItWasFiled) {
  // The accounts, the shipped key and the setting are what filing asks for; without them the
  // return would not get filed and the attempts below would prove nothing.
  const std::uint64_t cost = books.account("4300", "result");
  books.insert("shipped", {{"table", text("ledger_account")},
                           {"key", code("excise.excise")},
                           {"row", Value::AnyReference{books.table("ledger_account").number, cost}}});
  books.settings({{"excise_account", ref(books.account("1500", "balance", "credit"))}});
  move(std::nullopt, "2024-03-01", wine, "100", stock, shipping);
  const std::uint64_t march =
      books.insert("excise_return", {{"period", period(2024, 3)}, {"excise_warehouse", ref(bonded)}});
  ASSERT_EQ(prepare(march), "");
  ASSERT_TRUE(books.run("file_excise_return", march));
  const Value filed = books.cell_of("excise_return", march, "filed");
  const Lines as_filed = lines();
  // A later shipment of the month would change the return the customs office has, and
  // the booked entry would no longer match it.
  move(std::nullopt, "2024-03-02", wine, "100", stock, shipping);
  const FoundTable line_table = books.table("excise_return_line");
  const std::uint64_t line = books.ids_of("excise_return_line").at(0);
  // Every attempt in the list gets this same answer, also those on a line, where the state is that
  // of the return it belongs to.
  const std::string frozen = R"({"code":"state","params":{},"column":null,"state":"filed"})";
  // Drops the value that run gives back, so that actions return the same type as changes and
  // removals and fit in one list.
  auto action = [&](std::string_view name) -> std::expected<void, ApiError> {
    auto done = books.run(name, march);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  };
  // The attempts are held as functions, so each runs in its turn in the loop and its name is
  // printed with a failure.
  struct Change {
    const char* name;
    std::function<std::expected<void, ApiError>()> make;
  } changes[] = {
      {"prepared again", [&] { return action("prepare_excise_return"); }},
      {"filed again", [&] { return action("file_excise_return"); }},
      {"its period", [&] { return books.change("excise_return", march, {{"period", period(2024, 4)}}); }},
      {"its filing day", [&] { return books.change("excise_return", march, {{"filed", Value()}}); }},
      {"a line's volume", [&] { return books.change("excise_return_line", line, {{"volume", quantity("9")}}); }},
      {"a line deleted", [&] { return books.remove("excise_return_line", line); }},
      {"a line added", [&] {
         // books.insert gives back a bare id with no room for a refusal, so the line is added in a
         // write of its own and the answer is taken from the commit.
         auto w = books.write();
         add_row(w, line_table.number, make_row(line_table.table, {{"return", ref(march)}, {"volume", quantity("1")}}));
         return books.commit_answer(std::move(w));
       }},
  };
  for (const Change& c : changes) {
    auto answer = c.make();
    EXPECT_EQ(answer ? "" : body(answer.error()), frozen) << c.name;
  }
  // The second shipment and the refused attempts have left no trace: same lines, same filing day,
  // and still one entry.
  EXPECT_EQ(lines(), as_filed);
  EXPECT_EQ(books.cell_of("excise_return", march, "filed"), filed);
  EXPECT_EQ(books.entries_of("excise_return", march).size(), 1u);
  // The freeze does not cover the whole row: notes can still be written after filing.
  auto noted = books.change("excise_return", march, {{"notes", text("per post verzonden")}});
  // The error is read only when the check fails, since googletest does not evaluate the streamed
  // text on success.
  EXPECT_TRUE(noted) << body(noted.error());
}

}  // namespace
}  // namespace tarnivel
