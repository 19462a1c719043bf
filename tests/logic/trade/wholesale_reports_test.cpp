/*
 * Runs the credit_exposure and loading_list reports on rows inserted for each test and compares
 * the whole answer as JSON text. Each test starts from its own Plant, fills the tables through
 * insert and then calls report_rows, splicing the ids that insert returned into the expected
 * string. Because the comparison is exact, column order, row order, the notation of amounts and
 * the nulls are all pinned. A refused report comes back from the same call as an error object in
 * place of the array of rows.
 */
#include "logic/trade/wholesale_reports.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::wholesale_reports_test {
namespace {

using namespace trade_test;

std::string id(std::uint64_t value) { return std::to_string(value); }

// After the relation come the open invoices, the orders, their sum, the limit, the room left under
// it and the hold. For Slager that is 250.00 + 400.00 = 650.00, and 500.00 - 650.00 = -150.00.
TEST(CreditExposure, PerRelationWithDocumentsOrALimit) {
  Plant plant;
  const std::uint64_t owes = plant.insert("relation", {{"name", text("Slager")}, {"credit_limit", amount("500.00")},
                                                       {"credit_hold", yes()}});
  const std::uint64_t limited = plant.insert("relation", {{"name", text("Bakker")}, {"credit_limit", amount("100.00")}});
  // Addressee and client are the same relation here, so the expected rows hold whichever of the
  // two the report groups by.
  auto document = [&](std::uint64_t relation, std::string_view type, std::string_view state, std::string_view gross,
                      std::string_view open) {
    plant.insert("sales_document", {{"type", plant.choice("sales_document", "type", type)},
                                    {"state", plant.choice("sales_document", "state", state)},
                                    {"addressee", ref(relation)}, {"client", ref(relation)}, {"date", day("2026-03-02")},
                                    {"gross", amount(gross)}, {"open", amount(open)}});
  };
  document(owes, "invoice", "sent", "300.00", "250.00");
  document(owes, "order", "accepted", "400.00", "0.00");
  // The paid invoice and the quote each have a gross of 999.00, so either one slipping into a sum
  // would show.
  document(owes, "invoice", "paid", "999.00", "0.00");
  document(owes, "quote", "sent", "999.00", "0.00");
  // This relation has no limit and gets its row through the order alone; Bakker is the reverse, a
  // limit without documents.
  document(plant.client, "order", "sent", "10.00", "0.00");
  EXPECT_EQ(plant.report_rows("credit_exposure"),
            "[[" + id(plant.client) + R"(,"0.00","10.00","10.00",null,null,null],)" + "[" + id(owes) +
                R"(,"250.00","400.00","650.00","500.00","-150.00",true],)" + "[" + id(limited) +
                R"(,"0.00","0.00","0.00","100.00","100.00",null]])");
}

TEST(LoadingList, MovesInTheOrderOfTheStopsThenByMove) {
  Plant plant;
  const std::uint64_t route = plant.insert("delivery_route", {{"name", text("Noord")}});
  const std::uint64_t first = plant.insert("relation", {{"name", text("Eerste")}});
  const std::uint64_t second = plant.insert("relation", {{"name", text("Tweede")}});
  const std::uint64_t unplaced = plant.insert("relation", {{"name", text("Zonder plek")}});
  // Inserted against the order of their positions, so that sorting by id instead of position would
  // swap the two relations.
  plant.insert("route_stop", {{"route", ref(route)}, {"relation", ref(second)}, {"position", whole(2)}});
  plant.insert("route_stop", {{"route", ref(route)}, {"relation", ref(first)}, {"position", whole(1)}});
  // A stop without a position is listed as 0, ahead of the stop at 1.
  plant.insert("route_stop", {{"route", ref(route)}, {"relation", ref(unplaced)}});
  const std::uint64_t run = plant.insert("delivery_run", {{"route", ref(route)}, {"date", day("2026-03-02")}});
  const std::uint64_t box = plant.product("Doos");
  auto transfer = [&](std::uint64_t relation) {
    return plant.insert("stock_transfer", {{"relation", ref(relation)}, {"date", day("2026-03-02")}, {"run", ref(run)}});
  };
  auto move = [&](std::uint64_t transfer_id, std::string_view quantity, std::string_view state = "draft") {
    return plant.insert("stock_move", {{"transfer", ref(transfer_id)}, {"kind", plant.choice("stock_move", "kind", "delivery")},
                                       {"state", plant.choice("stock_move", "state", state)}, {"date", day("2026-03-02")},
                                       {"product", ref(box)}, {"quantity", qty(quantity)},
                                       {"from", ref(plant.storage)}, {"to", ref(plant.shipping)}});
  };
  const std::uint64_t to_second = transfer(second);
  const std::uint64_t to_first = transfer(first);
  // No stop of the route belongs to this relation. Its move is still listed, with a null position
  // and after those of the stops.
  const std::uint64_t to_stranger = transfer(plant.client);
  const std::uint64_t to_unplaced = transfer(unplaced);
  move(to_second, "2");
  move(to_stranger, "9");
  move(to_first, "1");
  // Same transfer as the move before it, but cancelled: the quantity 7 must not appear in the
  // list.
  move(to_first, "7", "cancelled");
  move(to_unplaced, "4");
  // A second transfer for the same stop keeps its own row: quantities 1 and 3 are not added up,
  // and they follow the order of their moves.
  const std::uint64_t other_first = transfer(first);
  move(other_first, "3");

  auto number = [&](std::uint64_t transfer_id) {
    return "\"" + serial(plant.cell_of("stock_transfer", transfer_id, "number")) + "\"";
  };
  const std::string product = id(box);
  EXPECT_EQ(plant.report_rows("loading_list", R"({"run": )" + id(run) + "}"),
            "[[0," + id(unplaced) + "," + number(to_unplaced) + "," + product + R"(,"4"],)" +
                "[1," + id(first) + "," + number(to_first) + "," + product + R"(,"1"],)" +
                "[1," + id(first) + "," + number(other_first) + "," + product + R"(,"3"],)" +
                "[2," + id(second) + "," + number(to_second) + "," + product + R"(,"2"],)" +
                "[null," + id(plant.client) + "," + number(to_stranger) + "," + product + R"(,"9"]])");
  // Leaving the argument out names the column; a run id that does not exist gives "missing"
  // without one.
  EXPECT_EQ(plant.report_rows("loading_list"), R"({"code":"required","params":{},"column":"run"})");
  EXPECT_EQ(plant.report_rows("loading_list", R"({"run": 999})"), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
