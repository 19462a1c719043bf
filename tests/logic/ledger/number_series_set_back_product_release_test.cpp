// A number series set back on the release the product ships: the bookkeeper lowers the
// `next` of the invoices' or the general journal's series below a number it gave, and the
// series goes on after its highest number instead of giving that number a second time.
// Set forward it leaves the gap asked for.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::number_series_set_back_product_release_test {
namespace {

using logic_test::cell_words;
using logic_test::ShippedShop;

TEST(NumberSeriesInTheShippedRelease, ANextSetBackGoesOnAfterTheHighestNumber) {
  struct Case {
    const char* what;
    const char* table;
    const char* series;  // the code of the series the rows are numbered in
    std::function<std::uint64_t(ShippedShop&, const char* date)> numbered;  // a new numbered row: its id
    std::vector<std::string> numbers;  // of two rows, one after next is set to 1 and one after it is set to 10
  };
  const Case cases[] = {
      {"sent invoices", "sales_document", "F2026",
       [](ShippedShop& shop, const char* date) {
         const std::uint64_t client = shop.made("relation", {{"kind", "client"}, {"name", "Bakker Bart"}});
         const std::uint64_t invoice = shop.made("sales_document", {{"type", "invoice"}, {"client", client}, {"date", date}});
         shop.made("sales_line", {{"document", invoice}, {"description", "Taarten"}, {"quantity", "4"},
                                  {"price", "12.50"}, {"vat_code", shop.shipped("vat_code", "V21")}});
         shop.act("send", invoice);
         return invoice;
       },
       {"F2026-0001", "F2026-0002", "F2026-0003", "F2026-0010"}},
      {"entries of the general journal", "entry", "MEM2026",
       [](ShippedShop& shop, const char* date) {
         const std::uint64_t entry = shop.made("entry", {{"journal", shop.shipped("journal", "MEM")}, {"date", date},
                                                         {"description", "Correctie"}});
         for (const auto& [position, key, amount] :
              {std::tuple{1, "receivables", "10.00"}, std::tuple{2, "other_income", "-10.00"}})
           shop.made("ledger_line", {{"entry", entry}, {"position", position},
                                     {"account", shop.shipped("ledger_account", key)}, {"amount", amount}});
         return entry;
       },
       {"MEM2026-0001", "MEM2026-0002", "MEM2026-0003", "MEM2026-0010"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShippedShop shop("bookkeeper");
    std::vector<std::string> numbers;
    auto number = [&](const char* date) {
      numbers.push_back(cell_words(shop.cell_of(c.table, c.numbered(shop, date), "number")));
    };
    number("2026-02-02");
    number("2026-02-02");
    const std::vector<std::uint64_t> held = shop.where("number_series", "code", Value(Value::Code{c.series}));
    ASSERT_EQ(held.size(), 1u);
    const std::uint64_t series = held[0];
    ASSERT_TRUE(shop.changed("number_series", series, {{"next", 1}}));
    number("2026-02-03");
    EXPECT_EQ(cell_words(shop.cell_of("number_series", series, "next")), "4");
    ASSERT_TRUE(shop.changed("number_series", series, {{"next", 10}}));
    number("2026-02-04");
    EXPECT_EQ(numbers, c.numbers);
  }
}

}  // namespace
}  // namespace tarnivel::number_series_set_back_product_release_test
