// Yearly number series on the release the product ships, for a row dated in a year below
// 1000: its year is written with four digits, as a date writes it. With fewer, a lease's
// series would be taken for one without a year and every later lease numbered in it, and
// the other yearly series would give a number no later year's series has the form of.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::yearly_series_early_years_product_release_test {
namespace {

using logic_test::cell_words;
using logic_test::ShippedShop;

TEST(YearlySeriesInTheShippedRelease, AYearBelowAThousandIsWrittenWithFourDigits) {
  struct Case {
    const char* table;
    std::function<std::uint64_t(ShippedShop&, const char* date)> dated;  // a new row dated on the day: its id
    std::vector<std::string> numbers;                                     // of rows in 0026, 2026 and 2027
  };
  const Case cases[] = {
      {"lease",
       [](ShippedShop& shop, const char* date) {
         const std::uint64_t tenant = shop.made("relation", {{"kind", "client"}, {"name", "Jansen"}});
         const std::uint64_t unit = shop.made("property_unit", {{"name", std::string("Kade ") + date}});
         return shop.made("lease", {{"tenant", tenant}, {"unit", unit}, {"start", date}, {"rent", "950.00"}});
       },
       {"HC0026-0001", "HC2026-0001", "HC2027-0001"}},
      {"subscription",
       [](ShippedShop& shop, const char* date) {
         const std::uint64_t client = shop.made("relation", {{"kind", "client"}, {"name", "Webwinkel Noord"}});
         const std::uint64_t plan =
             shop.made("product", {{"name", "Hosting"}, {"subscription", true}, {"interval", "monthly"},
                                   {"sales_price", "10.00"}, {"vat_code", shop.shipped("vat_code", "V21")}});
         return shop.made("subscription", {{"client", client}, {"plan", plan}, {"state", "active"}, {"start", date},
                                           {"interval", "monthly"}});
       },
       {"AB0026-0001", "AB2026-0001", "AB2027-0001"}},
      {"municipal_claim",
       [](ShippedShop& shop, const char* date) {
         const std::uint64_t municipality = shop.made("relation", {{"kind", "client"}, {"name", "Gemeente Utrecht"}});
         return shop.made("municipal_claim", {{"date", date}, {"municipality", municipality}});
       },
       {"0026-0001", "2026-0001", "2027-0001"}},
      {"expense_report",
       [](ShippedShop& shop, const char* date) {
         const std::uint64_t employee = shop.made("relation", {{"kind", "employee"}, {"name", "Anna"}});
         return shop.made("expense_report", {{"employee", employee}, {"date", date}});
       },
       {"DCL0026-0001", "DCL2026-0001", "DCL2027-0001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ShippedShop shop("bookkeeper");
    std::vector<std::string> numbers;
    for (const char* date : {"0026-03-01", "2026-03-01", "2027-03-01"})
      numbers.push_back(cell_words(shop.cell_of(c.table, c.dated(shop, date), "number")));
    EXPECT_EQ(numbers, c.numbers);
  }
}

}  // namespace
}  // namespace tarnivel::yearly_series_early_years_product_release_test
