// The asset modules on the release the product ships, as the bookkeeper uses them: a
// fixed asset of a shipped group taken into use, depreciated, written down and split,
// with its register, schedule, investment deduction and the fiscal book beside the
// commercial one; an R&D credit application submitted and granted, the year's
// realisation compiled and submitted, with its reports; an excise return prepared from
// the month's shipments and filed.
#include <gtest/gtest.h>

#include <limits>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"

namespace tarnivel::assets_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

using boost::json::object;
using boost::json::value;

using logic_test::rows_text;

class AssetsInTheShippedRelease : public logic_test::ShippedTest {
 protected:
  // The posted and planned rows of the asset's book, "period amount state".
  std::vector<std::string> plan(std::uint64_t asset, std::string_view book) {
    std::vector<std::string> out;
    for (const Row& row : shop.rows("depreciation")) {
      if (shop.cell_of("depreciation", row.id, "asset") != Value(Value::Reference{asset})) continue;
      if (shop.choice_of("depreciation", row.id, "book") != book) continue;
      const value cells = shop.seen("depreciation", row.id);
      out.push_back(std::string(cells.at("period").as_string()) + " " + std::string(cells.at("amount").as_string()) +
                    " " + std::string(cells.at("state").as_string()));
    }
    return out;
  }
};

TEST_F(AssetsInTheShippedRelease, AFixedAssetFromPurchaseToSplit) {
  const std::uint64_t computers = shop.shipped("asset_group", "fixed_assets.computers_and_equipment");
  const std::uint64_t server = shop.made("asset", {{"name", "Server"}, {"group", computers}, {"purchased", "2026-01-10"},
                                              {"start", "2026-01-10"}, {"cost", "4800.00"},
                                              {"life", {{"every", 12}, {"unit", "month"}}},
                                              {"fiscal_method", "straight_line"}, {"fiscal_rate", "0.20"},
                                              {"investment_deduction", "kia"}});
  EXPECT_EQ(shop.seen("asset", server).at("number"), "VA2026-0001");

  shop.act("activate_asset", server);
  EXPECT_EQ(shop.choice_of("asset", server, "state"), "active");
  const std::vector<std::string> commercial = plan(server, "commercial");
  ASSERT_EQ(commercial.size(), 12u);
  EXPECT_EQ(commercial[0], "2026-01 400.00 planned");
  EXPECT_FALSE(plan(server, "fiscal").empty());

  // A schedule of both books, the commercial one first.
  auto schedule = shop.report("bookkeeper", "depreciation_schedule", {{"asset", server}});
  ASSERT_TRUE(schedule) << answer_text(schedule);
  EXPECT_EQ(boost::json::serialize(schedule->at("rows").at(0)),
            R"(["commercial","2026-01","2026-01-31","400.00","4400.00","planned"])");

  // Depreciation up to the end of March posts three months in the general journal.
  shop.act("depreciate", std::nullopt, {{"date", "2026-03-31"}});
  EXPECT_EQ(plan(server, "commercial")[2], "2026-03 400.00 posted");
  EXPECT_EQ(plan(server, "commercial")[3], "2026-04 400.00 planned");
  for (const Row& row : shop.rows("depreciation"))
    if (shop.choice_of("depreciation", row.id, "state") == "posted" &&
        shop.choice_of("depreciation", row.id, "book") == "commercial") {
      const Value entry = shop.cell_of("depreciation", row.id, "entry");
      ASSERT_TRUE(entry.is<Value::Reference>());
      EXPECT_EQ(shop.choice_of("entry", entry.get<Value::Reference>().id, "state"), "final");
    }
  EXPECT_EQ(shop.seen("asset", server).at("book_value"), "3600.00");

  // The year's small-scale investment deduction: 28 % of 4,800.00.
  auto deduction = shop.report("bookkeeper", "investment_deduction", {{"year", 2026}});
  ASSERT_TRUE(deduction) << answer_text(deduction);
  const boost::json::array& deductions = deduction->at("rows").as_array();
  ASSERT_FALSE(deductions.empty());
  EXPECT_EQ(boost::json::serialize(deductions.front()), R"(["VA2026-0001","Server","kia","4800.00",null])");
  EXPECT_EQ(deductions.back().at(4), "1344.00");

  auto books = shop.report("bookkeeper", "fiscal_versus_commercial", {{"year", 2026}});
  ASSERT_TRUE(books) << answer_text(books);
  // The whole commercial life falls in 2026; the fiscal book writes off 20 % a year.
  // Commercial, fiscal, their difference, and both book values at the end of the year.
  EXPECT_EQ(rows_text(books), R"([["VA2026-0001","Server","4800.00","960.00","-3840.00","0.00","3840.00"]])");

  // A write-down of 600.00 is booked and the rest of the life takes what is left.
  shop.act("revalue", server, {{"kind", "write_down"}, {"amount", "600.00"}, {"date", "2026-04-02"}, {"reason", "schade"}});
  ASSERT_EQ(shop.rows("asset_revaluation").size(), 1u);
  const std::uint64_t revaluation = shop.rows("asset_revaluation").front().id;
  EXPECT_TRUE(shop.cell_of("asset_revaluation", revaluation, "entry").is<Value::Reference>());
  EXPECT_EQ(shop.seen("asset", server).at("book_value"), "3000.00");

  // Half of it split off: cost, history, write-down and plan are shared. The register
  // shows each asset's book as its totals do.
  shop.act("split_asset", server, {{"share", "0.5"}, {"name", "Server B"}});
  const std::uint64_t half = shop.rows("asset").back().id;
  ASSERT_NE(half, server);
  EXPECT_EQ(shop.seen("asset", half).at("name"), "Server B");
  EXPECT_EQ(shop.seen("asset", half).at("cost"), "2400.00");
  EXPECT_EQ(shop.seen("asset", server).at("cost"), "2400.00");
  EXPECT_EQ(shop.seen("asset", half).at("state"), "active");

  EXPECT_EQ(rows_text(shop.report("bookkeeper", "asset_register", {{"date", "2026-04-30"}})),
            R"([["VA2026-0001","Server",)" + std::to_string(computers) +
                R"(,"2026-01-10","2400.00","900.00","1500.00",null],)"
                R"(["VA2026-0002","Server B",)" + std::to_string(computers) +
                R"(,"2026-01-10","2400.00","900.00","1500.00",null]])");
  EXPECT_EQ(shop.seen("asset", server).at("book_value"), "1500.00");
  EXPECT_EQ(shop.seen("asset", half).at("book_value"), "1500.00");
}

// A split after a write-down and an appreciation takes the share of both with the cost
// and the posted depreciation, so each part's book value is its share of the whole's and
// a part sold at its value books no loss the write-down already took. The revaluations
// stay frozen: their entries were booked on the whole.
TEST_F(AssetsInTheShippedRelease, ASplitSharesTheRevaluations) {
  const std::uint64_t computers = shop.shipped("asset_group", "fixed_assets.computers_and_equipment");
  const std::uint64_t press = shop.made("asset", {{"name", "Pers"}, {"group", computers}, {"purchased", "2026-01-01"},
                                             {"start", "2026-01-01"}, {"cost", "3600.00"},
                                             {"life", {{"every", 36}, {"unit", "month"}}}});
  shop.act("activate_asset", press);
  shop.act("depreciate", std::nullopt, {{"date", "2026-06-30"}});
  shop.act("revalue", press, {{"kind", "write_down"}, {"amount", "1200.00"}, {"date", "2026-07-01"}});
  EXPECT_EQ(shop.seen("asset", press).at("book_value"), "1800.00");

  shop.act("split_asset", press, {{"share", "0.25"}});
  const std::uint64_t part = shop.rows("asset").back().id;
  ASSERT_NE(part, press);
  EXPECT_EQ(shop.seen("asset", part).at("depreciated"), "450.00");
  EXPECT_EQ(shop.seen("asset", part).at("book_value"), "450.00");
  EXPECT_EQ(shop.seen("asset", press).at("depreciated"), "1350.00");
  EXPECT_EQ(shop.seen("asset", press).at("book_value"), "1350.00");

  // An appreciation of the remaining asset, then a split of a third of it.
  shop.act("revalue", press, {{"kind", "appreciation"}, {"amount", "150.00"}, {"date", "2026-07-02"},
                              {"account", shop.shipped("ledger_account", "capital")}});
  EXPECT_EQ(shop.seen("asset", press).at("book_value"), "1500.00");
  shop.act("split_asset", press, {{"share", "0.3333"}});
  const std::uint64_t third = shop.rows("asset").back().id;
  EXPECT_EQ(shop.seen("asset", third).at("cost"), "899.91");
  EXPECT_EQ(shop.seen("asset", third).at("book_value"), "499.94");
  EXPECT_EQ(shop.seen("asset", press).at("book_value"), "1000.06");

  // Every revaluation keeps its entry; what the three carry adds up to what was booked.
  std::map<std::string, i128> booked;
  for (const Row& row : shop.rows("asset_revaluation")) {
    EXPECT_TRUE(shop.cell_of("asset_revaluation", row.id, "entry").is<Value::Reference>());
    booked[shop.choice_of("asset_revaluation", row.id, "kind")] +=
        cell_decimal(shop.cell_of("asset_revaluation", row.id, "amount"));
  }
  EXPECT_EQ(booked["write_down"], 120000);
  EXPECT_EQ(booked["appreciation"], 15000);
  auto changed = shop.change("bookkeeper", "asset_revaluation", shop.rows("asset_revaluation").back().id,
                             {{"amount", "1.00"}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(answer_text(changed), R"({"code":"state","params":{},"column":null,"state":"posted"})");
}

// The register on a date counts what was revalued up to that date beside the posted
// depreciation, as the asset's own totals do: a write-down and an appreciation move the
// book value from their dates on, and on the last date the register and the asset agree.
TEST_F(AssetsInTheShippedRelease, TheRegisterCountsRevaluationsUpToItsDate) {
  const std::uint64_t computers = shop.shipped("asset_group", "fixed_assets.computers_and_equipment");
  const std::uint64_t server = shop.made("asset", {{"name", "Server"}, {"group", computers}, {"purchased", "2026-01-10"},
                                              {"start", "2026-01-10"}, {"cost", "4800.00"},
                                              {"life", {{"every", 12}, {"unit", "month"}}}});
  shop.act("activate_asset", server);
  shop.act("depreciate", std::nullopt, {{"date", "2026-03-31"}});
  shop.act("revalue", server, {{"kind", "write_down"}, {"amount", "2100.00"}, {"date", "2026-04-02"}, {"reason", "schade"}});
  shop.act("revalue", server, {{"kind", "appreciation"}, {"amount", "300.00"}, {"date", "2026-04-20"},
                          {"account", shop.shipped("ledger_account", "capital")}, {"reason", "taxatie"}});
  const struct {
    const char* date;
    const char* depreciated;
    const char* book_value;
  } cases[] = {
      {"2026-01-31", "400.00", "4400.00"},
      {"2026-04-01", "1200.00", "3600.00"},
      {"2026-04-02", "3300.00", "1500.00"},
      {"2026-04-19", "3300.00", "1500.00"},
      {"2026-04-20", "3300.00", "1800.00"},
  };
  for (const auto& c : cases) {
    auto register_rows = shop.report("bookkeeper", "asset_register", {{"date", c.date}});
    ASSERT_TRUE(register_rows) << answer_text(register_rows);
    const value& row = register_rows->at("rows").at(0);
    EXPECT_EQ(row.at(5), c.depreciated) << c.date;
    EXPECT_EQ(row.at(6), c.book_value) << c.date;
  }
  EXPECT_EQ(shop.seen("asset", server).at("depreciated"), "3300.00");
  EXPECT_EQ(shop.seen("asset", server).at("book_value"), "1800.00");
}

// A planned row may be edited by hand, but posting it may not take the commercial book
// below the residual value: the run is refused, nothing of it is booked, and the row
// posts once it asks no more than the book holds above the residual.
TEST_F(AssetsInTheShippedRelease, PostingStopsAtTheResidualValue) {
  const std::uint64_t computers = shop.shipped("asset_group", "fixed_assets.computers_and_equipment");
  const std::uint64_t laptop = shop.made("asset", {{"name", "Laptop"}, {"group", computers}, {"purchased", "2026-01-10"},
                                              {"start", "2026-01-10"}, {"cost", "1200.00"}, {"residual", "200.00"},
                                              {"life", {{"every", 10}, {"unit", "month"}}}});
  shop.act("activate_asset", laptop);
  shop.act("depreciate", std::nullopt, {{"date", "2026-01-31"}});
  EXPECT_EQ(shop.seen("asset", laptop).at("book_value"), "1100.00");
  std::uint64_t february = 0;
  for (const Row& row : shop.rows("depreciation"))
    if (shop.seen("depreciation", row.id).at("period") == "2026-02" &&
        shop.choice_of("depreciation", row.id, "book") == "commercial")
      february = row.id;
  ASSERT_NE(february, 0u);
  const std::size_t entries = shop.rows("entry").size();

  for (const char* amount : {"900.01", "5000.00"}) {
    ASSERT_TRUE(shop.changed("depreciation", february, {{"amount", amount}}));
    auto refused = shop.run("bookkeeper", "depreciate", std::nullopt, {{"date", "2026-02-28"}});
    ASSERT_FALSE(refused) << amount;
    EXPECT_EQ(answer_text(refused),
              R"({"code":"invalid","params":{"type":"Amount","why":"more than the book value above the residual"},)"
              R"("column":"amount"})")
        << amount;
    auto one = shop.run("bookkeeper", "post_depreciation", february);
    EXPECT_FALSE(one) << amount;
    EXPECT_EQ(shop.choice_of("depreciation", february, "state"), "planned");
    EXPECT_EQ(shop.rows("entry").size(), entries);
    EXPECT_EQ(shop.seen("asset", laptop).at("book_value"), "1100.00");
  }
  ASSERT_TRUE(shop.changed("depreciation", february, {{"amount", "900.00"}}));
  shop.act("post_depreciation", february);
  EXPECT_EQ(shop.seen("asset", laptop).at("book_value"), "200.00");
}

TEST_F(AssetsInTheShippedRelease, AnRdCreditYear) {
  // The year's rates are the bookkeeper's to enter.
  shop.made("rd_rate", {{"year", 2026}, {"hourly_wage", "25.00"}, {"forfait_hours", 1800 * 3600}, {"forfait", "10.00"},
                   {"forfait_above", "4.00"}, {"bracket", "350000.00"}, {"rate", "0.32"}, {"starter_rate", "0.40"},
                   {"above_rate", "0.16"}, {"self_employed_hours", 500 * 3600},
                   {"self_employed_deduction", "13000.00"}, {"starter_deduction", "6500.00"}});
  const std::uint64_t ann = shop.made("relation", {{"kind", "employee"}, {"name", "Ann Bakker"}, {"is_person", true}});
  const std::uint64_t project = shop.made("rd_project", {{"code", "ALPHA"}, {"name", "Nieuw deeg"}});
  const std::uint64_t application =
      shop.made("rd_application", {{"year", 2026}, {"period", {{"from", "2026-01-01"}, {"to", "2026-12-31"}}},
                              {"hours", 1000 * 3600}, {"hourly_wage", "30.00"}});
  shop.made("rd_allocation", {{"application", application}, {"rd_project", project}, {"hours", 1000 * 3600}});

  // 1,000 hours at 30.00 and the flat 10.00 an hour: 32 % of 40,000.00.
  shop.act("submit_rd_application", application);
  EXPECT_EQ(shop.choice_of("rd_application", application, "state"), "submitted");
  EXPECT_EQ(shop.seen("rd_application", application).at("reduction"), "12800.00");
  shop.act("grant_rd_application", application, {{"reduction", "12000.00"}});
  EXPECT_EQ(shop.choice_of("rd_application", application, "state"), "granted");
  EXPECT_EQ(shop.seen("rd_application", application).at("reduction"), "12000.00");

  shop.made("rd_hour", {{"date", "2026-03-02"}, {"employee", ann}, {"rd_project", project}, {"duration", 6 * 3600}});
  shop.made("rd_cost", {{"date", "2026-03-05"}, {"rd_project", project}, {"amount", "100.00"}, {"share", "0.5"}});

  auto summary = shop.report("bookkeeper", "rd_summary", {{"year", 2026}});
  ASSERT_TRUE(summary) << answer_text(summary);
  // A thousand hours planned, six written; nothing of the 12,000.00 applied yet.
  EXPECT_EQ(rows_text(summary),
            "[[" + std::to_string(application) + R"(,"granted",3600000,21600,"12000.00","0.00","12000.00"]])");
  // By the second of March, day 61 of 365, 1000 x 61 / 365 hours are due; six are written.
  auto behind = shop.report("bookkeeper", "rd_hours_behind", {{"date", "2026-03-02"}});
  ASSERT_TRUE(behind) << answer_text(behind);
  EXPECT_EQ(rows_text(behind), "[[" + std::to_string(application) + ",601643,21600,580043]]");
  // A patent that came from the work: all its qualifying spending is the company's own.
  const std::uint64_t patent = shop.made("rd_asset", {{"name", "Octrooi deegmachine"}});
  shop.made("rd_asset_year", {{"asset", patent}, {"year", 2026}, {"qualifying", "100.00"}, {"acquisition", "0.00"},
                         {"profit", "100.00"}});
  EXPECT_EQ(rows_text(shop.report("bookkeeper", "innovation_box", {{"year", 2026}})),
            "[[" + std::to_string(patent) + R"(,"100.00","0.00","1.00","100.00","100.00","9.00"]])");

  const std::uint64_t realisation = shop.made("rd_realisation", {{"year", 2026}});
  shop.act("compile_rd_realisation", realisation);
  EXPECT_EQ(shop.choice_of("rd_realisation", realisation, "state"), "compiled");
  EXPECT_EQ(shop.seen("rd_realisation", realisation).at("hours"), 6 * 3600);
  EXPECT_EQ(shop.seen("rd_realisation", realisation).at("costs"), "50.00");
  ASSERT_EQ(shop.rows("rd_realisation_line").size(), 1u);
  const std::uint64_t line = shop.rows("rd_realisation_line").front().id;
  EXPECT_EQ(shop.cell_of("rd_realisation_line", line, "application"), Value(Value::Reference{application}));
  EXPECT_EQ(shop.cell_of("rd_realisation_line", line, "employee"), Value(Value::Reference{ann}));
  shop.act("submit_rd_realisation", realisation);
  EXPECT_EQ(shop.choice_of("rd_realisation", realisation, "state"), "submitted");
  EXPECT_TRUE(shop.cell_of("rd_realisation", realisation, "submitted").is<Value::Date>());
}

TEST_F(AssetsInTheShippedRelease, AnExciseReturnPreparedAndFiled) {
  const std::uint64_t shop_floor = shop.made("warehouse", {{"code", "W1"}, {"name", "Winkel"}});
  const std::uint64_t stock = shop.made("location", {{"warehouse", shop_floor}, {"code", "VOORRAAD"}, {"name", "Voorraad"}});
  const std::uint64_t out = shop.made("location", {{"warehouse", shop_floor}, {"code", "UIT"}, {"name", "Verzending"},
                                              {"usage", "shipping"}});
  const std::uint64_t bonded = shop.made("excise_warehouse", {{"name", "Accijnsgoederenplaats"}, {"warehouse", shop_floor}});
  shop.made("excise_rate", {{"category", "wine"}, {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}}, {"rate", "88.36"}});
  const std::uint64_t wine = shop.made("product", {{"name", "Rode wijn"}, {"stock", true}, {"excise_category", "wine"},
                                              {"volume", "0.75"}, {"alcohol", "0.12"}});
  // March of today's year: the administration keeps the periods of its current year.
  const std::string year = logic_test::today_text(shop).substr(0, 4);
  shop.made("stock_move", {{"kind", "delivery"}, {"state", "done"}, {"date", year + "-03-02"}, {"product", wine},
                      {"from", stock}, {"to", out}, {"quantity", "100"}, {"done_quantity", "100"}});

  const std::uint64_t march = shop.made("excise_return", {{"period", year + "-03"}, {"excise_warehouse", bonded}});
  shop.act("prepare_excise_return", march);
  ASSERT_EQ(shop.rows("excise_return_line").size(), 1u);
  const std::uint64_t line = shop.rows("excise_return_line").front().id;
  EXPECT_EQ(shop.choice_of("excise_return_line", line, "category"), "wine");
  EXPECT_EQ(shop.seen("excise_return_line", line).at("volume"), "0.75");
  // 75 litres of wine at 88.36 a hectolitre.
  EXPECT_EQ(shop.seen("excise_return", march).at("amount"), "66.27");

  // The payable account is the bookkeeper's choice in the settings.
  const std::uint64_t payable = shop.made("ledger_account", {{"code", "1650"}, {"name", "Af te dragen accijns"},
                                                        {"type", "balance"}, {"side", "credit"}});
  auto set = shop.change("owner", "settings", shop.shipped("settings", "ledger"), {{"excise_account", payable}});
  ASSERT_TRUE(set) << answer_text(set);
  shop.act("file_excise_return", march);
  EXPECT_TRUE(shop.cell_of("excise_return", march, "filed").is<Value::Date>());
  const Value entry = shop.cell_of("excise_return", march, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  std::vector<std::string> booked;
  for (const Row& row : shop.rows("ledger_line"))
    if (shop.cell_of("ledger_line", row.id, "entry") == entry) {
      const value cells = shop.seen("ledger_line", row.id);
      booked.push_back(boost::json::serialize(cells.at("account")) + " " + std::string(cells.at("amount").as_string()));
    }
  std::sort(booked.begin(), booked.end());
  std::vector<std::string> expected{std::to_string(shop.shipped("ledger_account", "excise.excise")) + " 66.27",
                                    std::to_string(payable) + " -66.27"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(booked, expected);
}

// Lines of 10^20 hectolitres at 9 * 10^15 a hectolitre each hold their duty, but two of them
// leave the range: the return's amount refuses the commit rather than wrapping.
TEST_F(AssetsInTheShippedRelease, AnExciseReturnBeyondTheRangeRefusesTheCommit) {
  const std::uint64_t march = shop.made("excise_return", {{"period", "2026-03"}});
  auto line = [&]() {
    return shop.insert("bookkeeper", "excise_return_line", {{"return", march}, {"volume", "100000000000000000000"},
                                                            {"rate", "9000000000000000"}});
  };
  auto held = line();
  ASSERT_TRUE(held) << answer_text(held);
  EXPECT_EQ(shop.seen("excise_return", march).at("amount"), "900000000000000000000000000000000000.00");
  EXPECT_EQ(answer_text(line()), logic_test::too_large_text("amount", "Amount"));
  EXPECT_EQ(shop.rows("excise_return_line").size(), 1u);
}

// Hours of an application summed beyond the 64 bits of a Duration: the summary is refused
// on the column that shows them instead of a wrapped figure. Planned hours come from the
// allocations of an application without its own (2026); written hours from the hours
// registered on its projects (2027).
TEST_F(AssetsInTheShippedRelease, RdHoursBeyondTheRangeAreTooLarge) {
  const std::int64_t over_half = std::numeric_limits<std::int64_t>::max() / 2 + 1;
  const std::uint64_t ann = shop.made("relation", {{"kind", "employee"}, {"name", "Ann Bakker"}, {"is_person", true}});
  const std::uint64_t planned = shop.made("rd_project", {{"code", "ALPHA"}, {"name", "Nieuw deeg"}});
  const std::uint64_t written = shop.made("rd_project", {{"code", "BETA"}, {"name", "Nieuwe oven"}});
  const std::uint64_t allocated =
      shop.made("rd_application", {{"year", 2026}, {"period", {{"from", "2026-01-01"}, {"to", "2026-12-31"}}}});
  const std::uint64_t registered = shop.made(
      "rd_application", {{"year", 2027}, {"period", {{"from", "2027-01-01"}, {"to", "2027-12-31"}}}, {"hours", 3600}});
  shop.made("rd_allocation", {{"application", registered}, {"rd_project", written}, {"hours", 3600}});
  for (int i = 0; i < 2; ++i) {
    shop.made("rd_allocation", {{"application", allocated}, {"rd_project", planned}, {"hours", over_half}});
    shop.made("rd_hour", {{"date", "2027-03-02"}, {"employee", ann}, {"rd_project", written}, {"duration", over_half}});
  }
  for (const auto& [year, column] : {std::pair{2026, "hours"}, std::pair{2027, "written"}})
    EXPECT_EQ(answer_text(shop.report("bookkeeper", "rd_summary", {{"year", year}})),
              logic_test::too_large_text(column))
        << year;
}

}  // namespace
}  // namespace tarnivel::assets_product_release_test
