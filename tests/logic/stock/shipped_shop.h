// A shop on the release the product ships, worked by one role of it (the staff unless a
// test names another): rows made, read, acted on and found as a client does, for the
// module tests of the stock, trade and point-of-sale folders.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/core/shipped_administration.h"

namespace tarnivel::logic_test {

class ShippedShop : public ShippedAdministration {
 public:
  explicit ShippedShop(std::string role = "staff") : role_(std::move(role)) {}

  // The id of the row made; 0, and a failed test, when it was refused.
  std::uint64_t made(std::string_view table, const boost::json::object& row) {
    auto answer = insert(role_, table, row);
    EXPECT_TRUE(answer) << table << " " << answer_text(answer);
    return id_of(answer);
  }
  // The row as the role sees it; null, and a failed test, when it cannot.
  boost::json::value seen(std::string_view table, std::uint64_t row_id) {
    auto answer = read(role_, table, row_id);
    EXPECT_TRUE(answer) << table << " " << answer_text(answer);
    return answer ? *answer : boost::json::value();
  }
  bool changed(std::string_view table, std::uint64_t row_id, const boost::json::object& set) {
    auto answer = change(role_, table, row_id, set);
    EXPECT_TRUE(answer) << table << " " << answer_text(answer);
    return answer.has_value();
  }
  // Runs the action; false, and a failed test, when it was refused.
  bool act(std::string_view action, std::optional<std::uint64_t> row_id, const boost::json::object& params = {}) {
    auto answer = run(role_, action, row_id, params);
    EXPECT_TRUE(answer) << action << " " << answer_text(answer);
    return answer.has_value();
  }
  // The rows of the report as JSON text, or the refusal.
  std::string report_rows(std::string_view name, const boost::json::object& params = {}) {
    auto answer = report(role_, name, params);
    return answer ? boost::json::serialize(answer->at("rows")) : answer_text(answer);
  }
  // The ids of the stored rows whose column holds the value, ascending.
  std::vector<std::uint64_t> where(std::string_view table_name, std::string_view column, const Value& value) {
    std::vector<std::uint64_t> ids;
    const Table t = table(table_name).table;
    for (const Row& found : rows(table_name))
      if (cell(t, found, column) == value) ids.push_back(found.id);
    return ids;
  }
  std::vector<std::uint64_t> where(std::string_view table_name, std::string_view column, std::uint64_t id) {
    return where(table_name, column, Value(Value::Reference{id}));
  }
  // The value of a source column that names a row of the table.
  Value source(std::string_view table_name, std::uint64_t id) {
    return Value::AnyReference{table(table_name).number, id};
  }
  // The text of one column of the row as the role sees it ("null" for none).
  std::string text_of(std::string_view table, std::uint64_t row_id, std::string_view column) {
    const boost::json::value row = seen(table, row_id);
    if (!row.is_object() || !row.as_object().contains(column)) return "<none>";
    const boost::json::value& held = row.at(column);
    return held.is_string() ? std::string(held.as_string()) : boost::json::serialize(held);
  }

  // The main warehouse's store, made with the warehouse on first use.
  std::uint64_t store() {
    if (store_ == 0) {
      warehouse_ = made("warehouse", {{"code", "HQ"}, {"name", "Winkel"}, {"main", true}});
      store_ = made("location", {{"warehouse", warehouse_}, {"code", "STORE"}, {"name", "Voorraad"}, {"usage", "internal"}});
    }
    return store_;
  }
  std::uint64_t warehouse() { return store(), warehouse_; }
  // A location of the main warehouse for the usage, made on first use.
  std::uint64_t location(std::string_view usage) {
    const std::uint64_t within = warehouse();
    for (std::uint64_t id : where("location", "warehouse", within))
      if (choice_of("location", id, "usage") == usage) return id;
    return made("location", {{"warehouse", within}, {"code", usage}, {"name", usage}, {"usage", usage}});
  }
  // Opening stock of the product in the store, of the lot when one is given.
  void opening(std::uint64_t product, std::string_view quantity, std::string_view unit_cost, std::uint64_t lot = 0) {
    boost::json::object move{{"kind", "opening"}, {"state", "done"}, {"date", "2026-03-01"}, {"product", product},
                             {"quantity", quantity}, {"from", location("inventory")}, {"to", store()},
                             {"unit_cost", unit_cost}};
    if (lot != 0) move["lot"] = lot;
    made("stock_move", move);
  }

  const std::string& role() const { return role_; }

 private:
  std::string role_;
  std::uint64_t warehouse_ = 0, store_ = 0;
};

}  // namespace tarnivel::logic_test
