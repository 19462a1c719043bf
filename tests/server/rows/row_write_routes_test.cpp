#include "server/rows/row_write_routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "server/rows/rows_test_support.h"

namespace tarnivel::row_write_routes_test {
namespace {

using namespace rows_test;

class RowWritesTest : public ::testing::Test {
 protected:
  std::string insert(std::string_view table, std::string_view row, std::vector<std::string> roles = {"owner", "staff"}) {
    TransactionContext caller = caller_with(std::move(roles));
    auto inserted = insert_row(fx.rows(), *fx.administration, caller, table, json_object(row));
    if (!inserted) return render_error_body(inserted.error());
    return json_text(read_row_json(*fx.administration, caller, inserted->table, inserted->id));
  }
  std::string update(std::string_view table, std::uint64_t id, std::uint64_t expect, std::string_view set,
                     std::vector<std::string> roles = {"owner", "staff"}) {
    TransactionContext caller = caller_with(std::move(roles));
    auto number = update_row(fx.rows(), *fx.administration, caller, table, id, expect, json_object(set));
    if (!number) return render_error_body(number.error());
    return json_text(read_row_json(*fx.administration, caller, *number, id));
  }

  RowsFixture fx;
};

TEST_F(RowWritesTest, InsertAnswersTheStoredRow) {
  fx.add("relation", {{"name", text("first")}});
  // "id" and "tx" are ignored; the row gets the next id and the commit's tx.
  EXPECT_EQ(insert("relation", R"({"id": 99, "tx": 5, "name": "Ann", "kind": "person", "note": "n"})"),
            R"({"id":2,"tx":3,"kind":"person","name":"Ann","code":null,"note":"n","tax_id":null})");
  // The row as the caller sees it: staff does not see the note.
  TransactionContext staff = caller_with({"staff"});
  EXPECT_EQ(json_text(read_row_json(*fx.administration, staff, fx.number("relation"), 2)),
            R"({"id":2,"tx":3,"kind":"person","name":"Ann","code":null,"note":null,"tax_id":null})");
  EXPECT_EQ(json_text(read_row_json(*fx.administration, staff, fx.number("relation"), 9)), "null");
}

TEST_F(RowWritesTest, InsertRefusals) {
  struct Case {
    const char* table;
    const char* row;
    std::vector<std::string> roles;
    const char* answer;
  };
  const Case cases[] = {
      {"server.relation", "{}", {"owner"}, R"({"code":"missing","params":{},"column":null})"},
      {"nowhere", "{}", {"owner"}, R"({"code":"missing","params":{},"column":null})"},
      {"old_table", "{}", {"owner"}, R"({"code":"missing","params":{},"column":null})"},
      {"secret_table", R"({"name": "x"})", {"owner"}, R"({"code":"role","params":{},"column":null})"},
      {"sales_document", "{}", {"staff", "owner"}, R"({"code":"role","params":{},"column":null})"},
      {"relation", "{}", {"bookkeeper"}, R"({"code":"role","params":{},"column":null})"},
      {"relation", "{}", {"practitioner"}, R"({"code":"role","params":{},"column":null})"},
      // Auto columns are refused before any value is read.
      {"sales_document", R"({"total": "x", "number": "F1"})", {"owner"}, R"({"code":"auto","params":{},"column":"number"})"},
      {"relation", R"({"name": "x", "nope": 1})", {"owner"}, R"({"code":"unknown","params":{},"column":"nope"})"},
      {"relation", R"({"legacy": "x"})", {"owner"}, R"({"code":"unknown","params":{},"column":"legacy"})"},
      {"sales_document", R"({"total": "1.234"})", {"owner"},
       R"({"code":"invalid","params":{"type":"Amount","why":"at most 2 decimals"},"column":"total"})"},
      {"relation", R"({"kind": "robot"})", {"owner"}, nullptr},
      {"relation", R"({"note": "x"})", {"staff"}, R"({"code":"role","params":{},"column":"note"})"},
      // The kind is read first: a column restricted for persons is judged by the new kind.
      {"relation", R"({"tax_id": "x", "kind": "person"})", {"staff"}, R"({"code":"role","params":{},"column":"tax_id"})"},
      // A refusal of the commit, named by the catalogue.
      {"sales_document", R"({"relation": 42})", {"owner"},
       R"({"code":"invalid","params":{"type":"Reference","why":"no row 42"},"column":"relation"})"},
  };
  for (const Case& c : cases) {
    std::string answer = insert(c.table, c.row, c.roles);
    if (c.answer != nullptr) {
      EXPECT_EQ(answer, c.answer) << c.table << " " << c.row;
    } else {
      EXPECT_EQ(boost::json::parse(answer).at("column"), "kind") << answer;
    }
  }
  EXPECT_EQ(insert("relation", R"({"tax_id": "x", "kind": "company"})", {"staff"}),
            R"({"id":1,"tx":2,"kind":"company","name":null,"code":null,"note":null,"tax_id":"x"})");
  // Nothing of the refused inserts was written.
  ReadTransaction reader = begin_read(*fx.administration, TransactionContext{});
  EXPECT_EQ(reader.rows_of_table(fx.number("sales_document")).size(), 0u);
  EXPECT_EQ(reader.tx(), 2u);
}

TEST_F(RowWritesTest, SingleTableHoldsOneRow) {
  TransactionContext owner = caller_with({"owner"});
  auto first = insert_row(fx.rows(), *fx.administration, owner, "settings", json_object(R"({"language": "nl"})"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->single);
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(insert("settings", R"({"language": "en"})"), R"({"code":"unique","params":{"index":"single"},"column":null})");
  auto relation = insert_row(fx.rows(), *fx.administration, owner, "relation", json_object("{}"));
  ASSERT_TRUE(relation);
  EXPECT_FALSE(relation->single);
}

TEST_F(RowWritesTest, UpdatesAreOptimistic) {
  std::uint64_t id = fx.add("relation", {{"kind", choice(1)}, {"name", text("Bob")}, {"note", text("kept")}});
  const std::uint64_t tx = fx.row("relation", id)->tx;
  EXPECT_EQ(update("relation", id, tx, R"({"name": "Bob BV", "tx": 1, "id": 7})"),
            R"({"id":1,"tx":3,"kind":"company","name":"Bob BV","code":null,"note":"kept","tax_id":null})");
  // A stale version: 409 with the row as it now is; resending with its tx succeeds.
  EXPECT_EQ(update("relation", id, tx, R"({"name": "Other"})"),
            R"({"code":"conflict","params":{},"column":null,"row":{"id":1,"tx":3,"kind":"company","name":"Bob BV","code":null,"note":"kept","tax_id":null}})");
  // An empty change still writes a new version.
  EXPECT_EQ(update("relation", id, 3, "{}"),
            R"({"id":1,"tx":4,"kind":"company","name":"Bob BV","code":null,"note":"kept","tax_id":null})");
  // Staff may change the row without seeing the note, which keeps its value.
  EXPECT_EQ(update("relation", id, 4, R"({"name": "Bob"})", {"staff"}),
            R"({"id":1,"tx":5,"kind":"company","name":"Bob","code":null,"note":null,"tax_id":null})");
  EXPECT_EQ(fx.row("relation", id)->values[3], text("kept"));
}

// Many writers change one row, each sending the version it last saw and, when refused,
// the version the 409 carried. The 409 carries the row as the commit that won left it (or
// later), never the version the writer expected, so no retry is refused on the version
// it was just given. The log's flush is slowed, so that commits wait between the moment
// the next writer finds them and the moment readers see them.
TEST_F(RowWritesTest, AConflictCarriesTheVersionThatWon) {
  const std::uint64_t id = fx.add("relation", {{"kind", choice(1)}, {"name", text("Bob")}});
  fx.administration->log.lock()->flusher->set_flush([](const File& segment) -> IoResult {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return segment.sync_data();
  });
  constexpr int kWriters = 8, kChanges = 12;
  std::atomic<int> stale{0}, refused{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t)
    writers.emplace_back([&, t] {
      const TransactionContext caller = caller_with({"owner"});
      const std::uint32_t table = fx.number("relation");
      std::uint64_t expect = read_row_json(*fx.administration, caller, table, id).at("tx").to_number<std::uint64_t>();
      for (int done = 0; done < kChanges;) {
        const std::string set = R"({"name": "w)" + std::to_string(t) + "/" + std::to_string(done) + R"("})";
        auto changed = update_row(fx.rows(), *fx.administration, caller, "relation", id, expect, json_object(set));
        if (changed) {
          ++done;
          expect = read_row_json(*fx.administration, caller, table, id).at("tx").to_number<std::uint64_t>();
          continue;
        }
        const boost::json::object answer = json_object(render_error_body(changed.error()));
        if (answer.at("code") != "conflict") {
          ++refused;
          return;
        }
        const std::uint64_t carried = answer.at("row").at("tx").to_number<std::uint64_t>();
        if (carried <= expect) {
          ++stale;
          return;
        }
        expect = carried;
      }
    });
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(stale.load(), 0) << "a 409 carried the version its writer expected";
  EXPECT_EQ(refused.load(), 0);
  // Every change is a version of its own on top of the first.
  EXPECT_EQ(fx.row("relation", id)->tx, 2u + kWriters * kChanges);
}

TEST_F(RowWritesTest, UpdateRefusals) {
  std::uint64_t id = fx.add("relation", {{"kind", choice(1)}, {"name", text("Bob")}});
  std::uint64_t doc = fx.add("sales_document", {{"total", amount(100)}});
  const std::string role = R"({"code":"role","params":{},"column":null})";
  EXPECT_EQ(update("server.access", 1, 1, "{}"), role);
  EXPECT_EQ(update("server.nothing", 1, 1, "{}"), role);
  EXPECT_EQ(update("nowhere", 1, 1, "{}"), R"({"code":"missing","params":{},"column":null})");
  EXPECT_EQ(update("relation", 99, 1, "{}"), R"({"code":"missing","params":{},"column":null})");
  EXPECT_EQ(update("sales_document", doc, 3, R"({"number": "F1"})"), R"({"code":"auto","params":{},"column":"number"})");
  EXPECT_EQ(update("relation", id, 2, R"({"note": "x"})", {"staff"}), R"({"code":"role","params":{},"column":"note"})");
  // Without a first pass for "kind": a restricted column before it is judged by the stored kind.
  EXPECT_EQ(update("relation", id, 2, R"({"kind": "person", "tax_id": "x"})", {"staff"}),
            R"({"code":"role","params":{},"column":"tax_id"})");
  EXPECT_EQ(update("relation", id, 2, R"({"tax_id": "x", "kind": "person"})", {"staff"}),
            R"({"id":1,"tx":4,"kind":"person","name":"Bob","code":null,"note":null,"tax_id":null})");
  EXPECT_EQ(fx.row("relation", id)->values[4], text("x"));
}

TEST(RowWriteBodyTest, RouteMembers) {
  for (const char* body : {"{}", R"({"expect": "5"})", R"({"expect": 1.5})", R"({"expect": -1})", R"({"expect": 5.0})",
                           R"({"expect": null})", R"({"expect": 18446744073709551616})"}) {
    auto expect = read_expect_member(json_object(body));
    ASSERT_FALSE(expect) << body;
    EXPECT_EQ(render_error_body(expect.error()), R"({"code":"required","params":{},"column":"expect"})") << body;
  }
  EXPECT_EQ(read_expect_member(json_object(R"({"expect": 0})")).value(), 0u);
  EXPECT_EQ(read_expect_member(json_object(R"({"expect": 18446744073709551615})")).value(), 18446744073709551615ull);
  for (const char* body : {"{}", R"({"row": []})", R"({"row": "x"})", R"({"row": null})"}) {
    auto row = read_row_member(json_object(body));
    ASSERT_FALSE(row) << body;
    EXPECT_EQ(render_error_body(row.error()), R"({"code":"required","params":{},"column":"row"})") << body;
  }
  EXPECT_TRUE(read_row_member(json_object(R"({"row": {}})")));
  EXPECT_TRUE(read_set_member(json_object(R"({"set": [1]})")).empty());
  EXPECT_EQ(read_set_member(json_object(R"({"set": {"a": 1}})")).size(), 1u);
}

}  // namespace
}  // namespace tarnivel
