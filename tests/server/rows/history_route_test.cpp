#include "server/rows/history_route.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/db/commit.h"
#include "engine/db/erasure.h"
#include "server/rows/row_delete.h"
#include "server/rows/row_write_routes.h"
#include "server/rows/rows_test_support.h"

namespace tarnivel::history_route_test {
namespace {

using namespace rows_test;

class HistoryRouteTest : public ::testing::Test {
 protected:
  HistoryRouteTest() {
    RowsFixture::add(*fx.server, "account", {{"email", text("owner@example.nl")}});
    employee = fx.add("relation", {{"kind", choice(2)}, {"name", text("Erik")}});
  }

  std::string history(std::string_view table, std::uint64_t id, std::vector<std::string> roles = {"owner"}) {
    auto versions = row_history_json(fx.rows(), caller_with(std::move(roles)), fx.administration, table, id);
    return versions ? json_text(*versions) : render_error_body(versions.error());
  }
  // The answer without the times, which the clock decides.
  std::string history_without_times(std::string_view table, std::uint64_t id, std::vector<std::string> roles = {"owner"}) {
    auto versions = row_history_json(fx.rows(), caller_with(std::move(roles)), fx.administration, table, id);
    if (!versions) return render_error_body(versions.error());
    boost::json::array out;
    for (const auto& version : *versions) {
      EXPECT_TRUE(version.as_object().at("at").as_string().ends_with("Z"));
      boost::json::object kept;
      for (const auto& member : version.as_object())
        if (member.key() != "at") kept[member.key()] = member.value();
      out.push_back(std::move(kept));
    }
    return json_text(out);
  }

  RowsFixture fx;
  std::uint64_t employee = 0;
};

TEST_F(HistoryRouteTest, VersionsNewestFirst) {
  TransactionContext as_owner = caller_with({"owner"}, 1);
  TransactionContext as_employee = caller_with({"owner"}, 1);
  as_employee.employee = employee;
  auto made = insert_row(fx.rows(), *fx.administration, as_owner, "relation", json_object(R"({"name": "Ann", "note": "n"})"));
  ASSERT_TRUE(made);
  ASSERT_TRUE(update_row(fx.rows(), *fx.administration, as_employee, "relation", made->id, 3, json_object(R"({"name": "Anna"})")));
  TransactionContext unknown = caller_with({"owner"}, 77);
  ASSERT_TRUE(delete_row(fx.rows(), *fx.administration, unknown, "relation", made->id, 4, "typo"));

  EXPECT_EQ(history_without_times("relation", made->id),
            R"([{"tx":5,"who":null,"origin":"client","reason":"typo","row":null},)"
            R"({"tx":4,"who":"Erik","origin":"client","reason":null,"row":{"id":2,"tx":4,"kind":null,"name":"Anna","code":null,"note":"n","tax_id":null}},)"
            R"({"tx":3,"who":"owner@example.nl","origin":"client","reason":null,"row":{"id":2,"tx":3,"kind":null,"name":"Ann","code":null,"note":"n","tax_id":null}}])");
  // Restricted cells are blanked in every version.
  auto staff = boost::json::parse(history("relation", made->id, {"staff"})).as_array();
  ASSERT_EQ(staff.size(), 3u);
  EXPECT_EQ(staff[1].at("row").at("note"), nullptr);
  EXPECT_EQ(staff[2].at("row").at("note"), nullptr);
}

TEST_F(HistoryRouteTest, Refusals) {
  const std::string missing = R"({"code":"missing","params":{},"column":null})";
  EXPECT_EQ(history("server.account", 1), R"({"code":"role","params":{},"column":null})");
  EXPECT_EQ(history("server.nothing", 1), R"({"code":"role","params":{},"column":null})");
  EXPECT_EQ(history("server", 1), missing);
  EXPECT_EQ(history("old_table", 1), missing);
  EXPECT_EQ(history("relation", 99), missing);
  EXPECT_EQ(history("relation", employee, {"bookkeeper"}), missing);
  EXPECT_EQ(history("ledger_line", 1, {"staff"}), missing);
  // A row written by the system with no account row: who is null; its time has no fraction
  // unless it has microseconds.
  auto versions = boost::json::parse(history("relation", employee)).as_array();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].at("who"), nullptr);
  EXPECT_EQ(versions[0].at("origin"), "client");
}

// The answer is written a batch of versions at a time: whatever the batch, the same text,
// and the pieces are the array's opening, its versions and its close.
TEST_F(HistoryRouteTest, BatchesOfVersionsMakeTheSameAnswer) {
  TransactionContext as_owner = caller_with({"owner"}, 1);
  auto made = insert_row(fx.rows(), *fx.administration, as_owner, "relation", json_object(R"({"name": "v0"})"));
  ASSERT_TRUE(made);
  for (int n = 1; n <= 6; ++n) {
    ASSERT_TRUE(update_row(fx.rows(), *fx.administration, as_owner, "relation", made->id,
                           fx.row("relation", made->id)->tx, json_object(R"({"name": "v)" + std::to_string(n) + R"("})")));
  }
  const std::string whole = history("relation", made->id);
  for (std::size_t batch : {1u, 2u, 7u}) {
    auto answer = row_history_json(fx.rows(), caller_with({"owner"}), fx.administration, "relation", made->id, batch);
    ASSERT_TRUE(answer);
    EXPECT_EQ(json_text(*answer), whole) << batch;
    auto pieces = open_row_history(fx.rows(), caller_with({"owner"}), fx.administration, "relation", made->id, batch);
    ASSERT_TRUE(pieces);
    std::vector<std::string> parts;
    for (;;) {
      auto piece = (*pieces)->next();
      ASSERT_TRUE(piece);
      if (!*piece) break;
      parts.push_back(**piece);
    }
    EXPECT_EQ(parts.size(), 2 + (7 + batch - 1) / batch - 1) << batch;
    EXPECT_EQ(parts.back(), "]");
  }
}

// A long history is held a batch at a time, each read from the log when the one before
// has gone out: after the row is erased while its first batch goes out, the versions read
// later no longer show its values, while those of the first batch still do. Were the
// whole history read at the start, every version would show its name.
TEST_F(HistoryRouteTest, ALongHistoryIsReadABatchAtATime) {
  constexpr int kVersions = 3 * static_cast<int>(kHistoryBatch);
  TransactionContext as_owner = caller_with({"owner"}, 1);
  auto made = insert_row(fx.rows(), *fx.administration, as_owner, "relation", json_object(R"({"name": "v0"})"));
  ASSERT_TRUE(made);
  for (int n = 1; n < kVersions; ++n) {
    ASSERT_TRUE(update_row(fx.rows(), *fx.administration, as_owner, "relation", made->id,
                           fx.row("relation", made->id)->tx, json_object(R"({"name": "v)" + std::to_string(n) + R"("})")));
  }
  auto pieces = open_row_history(fx.rows(), caller_with({"owner"}), fx.administration, "relation", made->id);
  ASSERT_TRUE(pieces);
  auto named_in = [](const std::string& piece) {
    std::size_t named = 0;
    for (std::size_t at = piece.find(R"("name":"v)"); at != std::string::npos; at = piece.find(R"("name":"v)", at + 1))
      ++named;
    return named;
  };
  auto first = (*pieces)->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(named_in(**first), kHistoryBatch);
  {
    auto erasing = begin_write(*fx.administration, TransactionContext{});
    erase_row(erasing, erasing.table_by_name("relation")->number, made->id);
    ASSERT_TRUE(commit(std::move(erasing)));
  }
  std::size_t later = 0;
  for (;;) {
    auto piece = (*pieces)->next();
    if (!piece) {
      ADD_FAILURE() << render_error_body(piece.error());
      break;
    }
    if (!*piece) break;
    later += named_in(**piece);
  }
  EXPECT_EQ(later, 0u);
}

}  // namespace
}  // namespace tarnivel
