/*
 * Checks filter and sort requests from their JSON text to the page of ids and rows in the reply.
 * The fixture adds five rows, and its helpers open a fresh reader for each request, so a query
 * sees the commits made before it. Several tests compare answers that should not depend on how
 * they are found: pages with slices of the whole answer, index reads with scans, the short form
 * with the full one. Two tests call compare_cells and match_filter_condition directly, without a
 * request. Expected ids are often plain numbers, so the order in which rows are added matters.
 */
#include "server/rows/query_eval.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>

#include "server/rows/rows_test_support.h"
#include "server/state/value_context_impl.h"

namespace tarnivel::query_eval_test {
namespace {

using namespace rows_test;
using FC = FilterCondition;

// The ids run from 1 in the order of the adds, and each add is its own commit: ann is row 1
// written by transaction 2, dirk row 5 by transaction 6. A new row ahead of these would shift the
// ids that the tests write as numbers.
class QueryEvalTest : public ::testing::Test {
 protected:
  QueryEvalTest() {
    ann = fx.add("relation", {{"kind", choice(0)}, {"name", text("Ann")}, {"code", code("A1")}, {"note", text("secret1")}});
    bob = fx.add("relation", {{"kind", choice(1)}, {"name", text("Bob BV")}, {"code", code("B2")}});
    carla = fx.add("relation", {{"kind", choice(2)}, {"name", text("Carla")}});
    anna = fx.add("relation", {{"kind", choice(0)}, {"name", text("anna")}});
    dirk = fx.add("relation", {{"kind", choice(1)}, {"name", text("Dirk")}});
  }

  // The ids of the page that the query answers for a caller with the roles.
  std::vector<std::uint64_t> keys(std::string_view table, std::string_view request,
                                  std::vector<std::string> roles = {"owner", "staff"}) {
    auto reply = query(table, request, std::move(roles));
    std::vector<std::uint64_t> ids;
    if (!reply) {
      // A refused query fails the test here; the empty list returned would otherwise look like an
      // answer without matches.
      ADD_FAILURE() << render_error_body(reply.error());
      return ids;
    }
    for (const auto& id : reply->at("keys").as_array()) ids.push_back(id.to_number<std::uint64_t>());
    return ids;
  }

  // The day is 2024-01-31 unless a test passes another, and the zone is Amsterdam, so "today" in a
  // filter does not depend on the clock. An error is handed back to the caller, for tests that
  // expect a refusal.
  std::expected<boost::json::object, ApiError> query(std::string_view table, std::string_view request,
                                                     std::vector<std::string> roles = {"owner", "staff"},
                                                     std::int32_t today = *parse_date("2024-01-31")) {
    ReadTransaction reader = begin_read(*fx.administration, caller_with(std::move(roles)));
    auto reply =
        filter_rows(reader, fx.number(table), json_object(request), {}, fx.key, today, zone("Europe/Amsterdam"));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return json_object(*reply);
  }

  // Three outcomes: an error for a faulty request, an empty optional when the query is not short,
  // and otherwise the reply. The roles, the day and the zone are the defaults of query, so the two
  // answers can be compared as text.
  std::expected<std::optional<boost::json::object>, ApiError> short_query(std::string_view table,
                                                                          std::string_view request) {
    ReadTransaction reader = begin_read(*fx.administration, caller_with({"owner", "staff"}));
    auto reply = filter_rows_if_short(reader, fx.number(table), json_object(request), {}, fx.key,
                                      *parse_date("2024-01-31"), zone("Europe/Amsterdam"));
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!*reply) return std::optional<boost::json::object>();
    return json_object(**reply);
  }

  // Adds `count` companies named "Filler" in one commit.
  void add_companies(int count) {
    WriteTransaction w = begin_write(*fx.administration, TransactionContext{});
    FoundTable relation = *w.table_by_name("relation");
    for (int i = 0; i < count; ++i)
      add_row(w, relation.number, make_row(relation.table, {{"kind", choice(1)}, {"name", text("Filler")}}));
    ASSERT_TRUE(commit(std::move(w)));
  }

  RowsFixture fx;
  std::uint64_t ann = 0, bob = 0, carla = 0, anna = 0, dirk = 0;
};

using Ids = std::vector<std::uint64_t>;

TEST_F(QueryEvalTest, PagesThroughEveryRowInIdOrder) {
  EXPECT_EQ(keys("relation", "{}"), (Ids{ann, bob, carla, anna, dirk}));
  auto page = query("relation", R"({"limit": 2})");
  ASSERT_TRUE(page);
  EXPECT_EQ(json_text(page->at("keys")), "[1,2]");
  EXPECT_EQ(page->at("more"), true);
  EXPECT_EQ(page->at("rows").as_array().size(), 2u);
  EXPECT_EQ(json_text(page->at("rows").as_array()[0]),
            R"({"id":1,"tx":2,"kind":"person","name":"Ann","code":"A1","note":"secret1","tax_id":null})");

  // from counts the matches passed over and is not an id: from 4 gives the fifth row.
  auto last = query("relation", R"({"from": 4, "limit": 2})");
  ASSERT_TRUE(last);
  EXPECT_EQ(json_text(*last), R"({"keys":[5],"rows":[{"id":5,"tx":6,"kind":"company","name":"Dirk","code":null,"note":null,"tax_id":null}],"more":false})");

  auto beyond = query("relation", R"({"from": 400})");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(json_text(*beyond), R"({"keys":[],"rows":[],"more":false})");
  auto none = query("relation", R"({"limit": 0})");
  ASSERT_TRUE(none);
  EXPECT_EQ(json_text(*none), R"({"keys":[],"rows":[],"more":true})");
  // 2^64 - 1, the largest 64-bit start: adding the limit of 5 wraps round to 4, and an end worked
  // out that way would make "more" true for five rows. The expected answer is that of a page past
  // the end.
  auto huge = query("relation", R"({"from": 18446744073709551615, "limit": 5})");
  ASSERT_TRUE(huge);
  EXPECT_EQ(json_text(*huge), R"({"keys":[],"rows":[],"more":false})");
}

// A page is cut as the matches come: every page of every order, from an index or from
// the whole table, is the slice of the whole answer at its place, and "more" says
// whether matches follow it.
TEST_F(QueryEvalTest, EveryPageIsTheSliceOfTheWholeAnswer) {
  // Twelve rows in all, nine of them companies and eight with an "i" in the name (Dirk and the
  // seven added), so the starts below fall inside the answers, on the last row and past the end.
  add_companies(7);
  for (std::string_view filter : {R"({})", R"({"kind": "company"})", R"({"name": {"text": "i"}})"})
    for (std::string_view sort : {R"([])", R"([{"key": "id", "dir": "desc"}])", R"([{"key": "name"}])",
                                  R"([{"key": "kind", "dir": "desc"}, {"key": "name"}])"}) {
      const std::string whole_request = R"({"filter": )" + std::string(filter) + R"(, "sort": )" + std::string(sort) + "}";
      // Without a limit the default page applies, so the comparison holds only while all twelve
      // rows fit in it.
      const Ids whole = keys("relation", whole_request);
      ASSERT_FALSE(whole.empty()) << whole_request;
      for (std::uint64_t from : {0u, 1u, 3u, 11u, 40u})
        for (std::uint64_t limit : {0u, 1u, 2u, 5u}) {
          const std::string request = R"({"filter": )" + std::string(filter) + R"(, "sort": )" + std::string(sort) +
                                      R"(, "from": )" + std::to_string(from) + R"(, "limit": )" +
                                      std::to_string(limit) + "}";
          auto page = query("relation", request);
          ASSERT_TRUE(page) << request;
          Ids expected;
          for (std::uint64_t i = from; i < whole.size() && i < from + limit; ++i) expected.push_back(whole[i]);
          EXPECT_EQ(keys("relation", request), expected) << request;
          EXPECT_EQ(page->at("rows").as_array().size(), expected.size()) << request;
          EXPECT_EQ(page->at("more").as_bool(), whole.size() > from + limit) << request;
        }
    }
}

// Pages come from an index in the sort's order (its fixed columns, then the sort's
// column last) and, in id order, from a scan once an index holds many times the page:
// each page is the slice of the whole answer, in the sort's order: by the folded text,
// ties by id, and no name last.
TEST_F(QueryEvalTest, PagesInAnIndexOrderOrAScanAreTheSlicesOfTheSortedAnswer) {
  add_companies(5);                                                  // 6-10: "Filler", a tie
  fx.add("relation", {{"kind", choice(1)}, {"name", Value{}}});      // 11: no name
  fx.add("relation", {{"kind", choice(0)}, {"name", Value{}}});      // 12
  fx.add("relation", {{"kind", choice(1)}, {"name", text("ANN")}});  // 13: "Ann" folded
  fx.add("relation", {{"kind", choice(1)}, {"name", text("Émile")}});  // 14
  struct Case {
    // A JSON object still open at its end: the loop adds either the closing brace alone or the
    // page members and the brace.
    const char* request;  // without from and limit
    Ids whole;
  };
  // By name the companies come as ANN (13), Bob BV (2), Dirk (5), Émile (14), which folds to
  // "emile" and so stands before Filler, then the five Fillers by id and the nameless row 11. Over
  // both kinds, 1 and 13 fold to the same text and go by id, ahead of anna (4).
  const Case cases[] = {
      {R"({"filter": {"kind": "company"}, "sort": [{"key": "name"}])", {13, 2, 5, 14, 6, 7, 8, 9, 10, 11}},
      {R"({"filter": {"kind": "company"}, "sort": [{"key": "name"}, {"key": "id"}])", {13, 2, 5, 14, 6, 7, 8, 9, 10, 11}},
      {R"({"filter": {"kind": "person"}, "sort": [{"key": "name"}])", {1, 4, 12}},
      {R"({"filter": {"kind": "company", "name": {"text": "i"}}, "sort": [{"key": "name"}])", {5, 14, 6, 7, 8, 9, 10}},
      {R"({"sort": [{"key": "name"}])", {1, 13, 4, 2, 3, 5, 14, 6, 7, 8, 9, 10, 11, 12}},
      {R"({"filter": {"kind": ["company", "person"]}, "sort": [{"key": "name"}])", {1, 13, 4, 2, 5, 14, 6, 7, 8, 9, 10, 11, 12}},
      // In id order under an index the filter fixes: the scan and the index side by side,
      // the index ending first after the scan has passed some rows, or before.
      {R"({"filter": {"kind": "company"})", {2, 5, 6, 7, 8, 9, 10, 11, 13, 14}},
      {R"({"filter": {"kind": "person"})", {1, 4, 12}},
      {R"({"filter": {"kind": "company", "name": "Filler"})", {6, 7, 8, 9, 10}},
      {R"({"filter": {"name": "Filler"}, "sort": [{"key": "id"}])", {6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys("relation", std::string(c.request) + "}"), c.whole) << c.request;
    for (std::uint64_t from : {0u, 1u, 3u, 7u, 40u})
      for (std::uint64_t limit : {0u, 1u, 2u, 5u}) {
        const std::string request = std::string(c.request) + R"(, "from": )" + std::to_string(from) +
                                    R"(, "limit": )" + std::to_string(limit) + "}";
        Ids expected;
        for (std::uint64_t i = from; i < c.whole.size() && i < from + limit; ++i) expected.push_back(c.whole[i]);
        auto page = query("relation", request);
        ASSERT_TRUE(page) << request;
        EXPECT_EQ(keys("relation", request), expected) << request;
        EXPECT_EQ(page->at("more").as_bool(), c.whole.size() > from + limit) << request;
      }
  }

  // Many more companies than a small page needs: the page is found by a scan in id
  // order; a page that reaches far takes the index's ids. Both are the same slices.
  add_companies(3000);
  // Read a thousand at a time, the largest limit a request may have. The starts 0, 1000 and 2000
  // give full pages and 3000 gives the last ten; a page shorter than asked for, even an empty one,
  // ends the loop.
  const Ids companies = [&] {
    Ids all;
    for (std::uint64_t from = 0;; from += 1000) {
      const Ids page = keys("relation", R"({"filter": {"kind": "company"}, "limit": 1000, "from": )" +
                                            std::to_string(from) + "}");
      all.insert(all.end(), page.begin(), page.end());
      if (page.size() < 1000) return all;
    }
  }();
  // Ten companies from before (2, 5 to 11, 13 and 14) and the 3000 just added.
  ASSERT_EQ(companies.size(), 3010u);
  EXPECT_TRUE(std::is_sorted(companies.begin(), companies.end()));
  for (std::uint64_t from : {0u, 1u, 1500u, 3008u, 3010u}) {
    const std::string request =
        R"({"filter": {"kind": "company"}, "limit": 3, "from": )" + std::to_string(from) + "}";
    Ids expected;
    for (std::uint64_t i = from; i < companies.size() && i < from + 3; ++i) expected.push_back(companies[i]);
    auto page = query("relation", request);
    ASSERT_TRUE(page) << request;
    EXPECT_EQ(keys("relation", request), expected) << request;
    EXPECT_EQ(page->at("more").as_bool(), companies.size() > from + 3) << request;
  }
  // The same pages as a sort on the fixed kind (every match ties; ties go by id), which
  // takes every match and sorts it.
  for (std::uint64_t from : {0u, 1500u, 3008u}) {
    const std::string tail = R"(, "limit": 3, "from": )" + std::to_string(from) + "}";
    EXPECT_EQ(keys("relation", R"({"filter": {"kind": "company"})" + tail),
              keys("relation", R"({"filter": {"kind": "company"}, "sort": [{"key": "kind"}])" + tail))
        << from;
  }
  // Few matches among many rows: the index ends first, wherever the page is.
  EXPECT_EQ(keys("relation", R"({"filter": {"kind": "person"}, "limit": 2, "from": 1})"), (Ids{4, 12}));
}

TEST_F(QueryEvalTest, AShortQueryHasAtMostAThousandCandidatesOfAnOrderedIndex) {
  // A short query answers as filter_rows does; any other is left for where it may take
  // long, but only once the request was read: a faulty one is refused at once.
  struct Case {
    const char* request;
    bool short_query;
  };
  // A single value fixes its column, which gives an index range to count; in the second case the
  // one kind bounds the candidates, whatever the list of names does. An empty filter fixes
  // nothing, and neither does a list of two names.
  const Case cases[] = {
      {R"({"filter": {"name": "Ann"}})", true},
      {R"({"filter": {"kind": "company", "name": ["Dirk", "Ann"]}})", true},
      {R"({"filter": {"kind": "person"}, "sort": [{"key": "name", "dir": "desc"}], "limit": 1})", true},
      {R"({})", false},
      {R"({"filter": {"name": ["Ann", "Dirk"]}})", false},
      {R"({"filter": {"name": {"text": "ann"}}})", false},  // a Text index
      {R"({"filter": {"code": "A1"}})", false},             // no index
  };
  for (const Case& c : cases) {
    auto got = short_query("relation", c.request);
    ASSERT_TRUE(got) << c.request << " " << render_error_body(got.error());
    EXPECT_EQ(got->has_value(), c.short_query) << c.request;
    if (*got) { EXPECT_EQ(json_text(**got), json_text(*query("relation", c.request))) << c.request; }
  }
  // An unknown column, a limit one above the largest and an unknown sort key: each must be refused
  // with the same error as the full query gives, not left for later as an empty optional.
  for (const char* faulty : {R"({"filter": {"nope": 1}})", R"({"limit": 1001})", R"({"sort": [{"key": "nope"}]})"}) {
    auto got = short_query("relation", faulty);
    ASSERT_FALSE(got) << faulty;
    EXPECT_EQ(render_error_body(got.error()), render_error_body(query("relation", faulty).error())) << faulty;
  }

  // Two companies and 998 more: a thousand candidates are short, one more is not.
  add_companies(998);
  const char* companies = R"({"filter": {"kind": "company"}, "limit": 1000})";
  auto thousand = short_query("relation", companies);
  ASSERT_TRUE(thousand && *thousand);
  EXPECT_EQ((**thousand).at("keys").as_array().size(), 1000u);
  EXPECT_EQ(json_text(**thousand), json_text(*query("relation", companies)));
  add_companies(1);
  auto more = short_query("relation", companies);
  ASSERT_TRUE(more);
  // With 1001 candidates the answer is left to the full query, though the page asked for is no
  // longer than before.
  EXPECT_FALSE(*more);
}

TEST_F(QueryEvalTest, IndexedAndScannedQueriesAgree) {
  // One value fixes a column (an index range is read); two equal values do not (a scan).
  struct Case {
    const char* indexed;
    const char* scanned;
    Ids expected;
  };
  // Both forms are held to a written answer, since two equal wrong answers would still agree with
  // each other. Equality is exact, so "ann" finds nothing while the text search finds 1 and 4. A
  // search for blanks alone gives all five rows, as an empty one does.
  const Case cases[] = {
      {R"({"filter": {"name": "Ann"}})", R"({"filter": {"name": ["Ann", "Ann"]}})", {1}},
      {R"({"filter": {"name": "ann"}})", R"({"filter": {"name": ["ann", "ann"]}})", {}},
      {R"({"filter": {"kind": "person", "name": "anna"}})", R"({"filter": {"kind": ["person", "person"], "name": ["anna", "anna"]}})", {4}},
      {R"({"filter": {"kind": "company"}})", R"({"filter": {"kind": ["company", "company"]}})", {2, 5}},
      {R"({"filter": {"kind": "company", "name": ["Dirk", "Ann"]}})", R"({"filter": {"kind": ["company", "company"], "name": ["Dirk", "Ann"]}})", {5}},
      {R"({"filter": {"name": {"text": "ann"}}})", R"({"filter": {"name": {"text": "ann"}, "kind": ["person", "person"]}})", {1, 4}},
      {R"({"filter": {"name": {"text": "nn"}}})", R"({"filter": {"name": {"text": "nn"}, "kind": ["person", "person"]}})", {1, 4}},
      {R"({"filter": {"name": {"text": "  "}}})", R"({"filter": {"name": {"text": ""}}})", {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys("relation", c.indexed), c.expected) << c.indexed;
    EXPECT_EQ(keys("relation", c.scanned), c.expected) << c.scanned;
  }
  // Text search folds case and marks.
  EXPECT_EQ(keys("relation", R"({"filter": {"name": {"text": "ANN"}}})"), (Ids{1, 4}));
}

TEST_F(QueryEvalTest, ConditionsSeeRowsAsTheReaderMaySee) {
  // The note is restricted to owners: for staff it reads as null, also through an index.
  EXPECT_EQ(keys("relation", R"({"filter": {"note": null}})"), (Ids{2, 3, 4, 5}));
  // Row 1 has a note, but staff see it as null, so the filter counts it as null as well: five ids
  // where an owner gets four.
  EXPECT_EQ(keys("relation", R"({"filter": {"note": null}})", {"staff"}), (Ids{1, 2, 3, 4, 5}));
  // Finding the row would tell staff what the blanked cell holds.
  EXPECT_EQ(keys("relation", R"({"filter": {"note": "secret1"}})", {"staff"}), Ids{});
  auto rows = query("relation", R"({"filter": {"code": "A1"}})", {"staff"});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at("rows").as_array()[0].as_object().at("note"), nullptr);
}

// Six documents named by their position in docs, so the expectations do not depend on the ids
// given out. Position 2 has a total of zero and position 3 has none, two cases that sort
// differently.
class QueryOrderTest : public QueryEvalTest {
 protected:
  QueryOrderTest() {
    const std::int64_t totals[] = {1000, -500, 0, 0, 2000, -3000};
    for (int i = 0; i < 6; ++i) {
      docs.push_back(fx.add("sales_document", {{"total", i == 3 ? Value{} : amount(totals[i])},
                                               {"state", choice(0)}}));
    }
  }
  Ids ids(std::initializer_list<int> positions) {
    Ids out;
    for (int p : positions) out.push_back(docs[p]);
    return out;
  }
  Ids docs;
};

TEST_F(QueryOrderTest, SortKeys) {
  // Without a side the signed amounts are compared: -3000, -500, 0, 1000, 2000, then the empty
  // cell. Descending turns the amounts round but leaves the empty cell last.
  EXPECT_EQ(keys("sales_document", R"({"sort": [{"key": "total"}]})"), ids({5, 1, 2, 0, 4, 3}));
  EXPECT_EQ(keys("sales_document", R"({"sort": [{"key": "total", "dir": "desc"}]})"), ids({4, 0, 2, 1, 5, 3}));
  // With a side, amounts on the other side, zero and an empty cell all count as having nothing
  // there: they come last and tie, so 1, 2, 3 and 5 go by id after 2000 and 1000.
  EXPECT_EQ(keys("sales_document", R"({"sort": [{"key": "total", "dir": "desc", "side": "debit"}]})"),
            ids({4, 0, 1, 2, 3, 5}));
  // The credit side is compared by size: 500 comes before 3000, although -500 is the larger signed
  // amount.
  EXPECT_EQ(keys("sales_document", R"({"sort": [{"key": "total", "side": "credit"}]})"), ids({1, 5, 0, 2, 3, 4}));
  // Rows equal under every key come in ascending id, also when the keys descend.
  EXPECT_EQ(keys("sales_document", R"({"sort": [{"key": "state", "dir": "desc"}]})"), ids({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(keys("sales_document", R"({"sort": [{"key": "id", "dir": "desc"}]})"), ids({5, 4, 3, 2, 1, 0}));
  // The state ties for all six, so the total decides: 5, 1, 2, 0, 4, 3, of which the page takes
  // the second to the fourth.
  EXPECT_EQ(keys("sales_document", R"({"sort": [{"key": "state"}, {"key": "total"}], "from": 1, "limit": 3})"),
            ids({1, 2, 0}));
}

TEST_F(QueryOrderTest, CompareCells) {
  ReadTransaction reader = begin_read(*fx.administration, TransactionContext{});
  const Table& table = reader.catalogue().tables[fx.number("sales_document")];
  const std::size_t total = *visible_column_position(table, "total");
  auto row = [&](std::uint64_t id, Value cell) {
    Row r;
    r.id = id;
    // Sized to the table so that total is a valid position; the other cells stay empty.
    r.values.resize(table.columns.size());
    r.values[total] = std::move(cell);
    return r;
  };
  std::vector<SortKey> descending = {{total, true, std::nullopt}};
  // A result of greater means that the first row comes later. Descending puts 5 after 7; an empty
  // cell comes after 7 too, as the direction does not move it; and two equal cells go by ascending
  // id, 3 after 2.
  EXPECT_EQ(compare_cells(descending, row(1, amount(5)), row(2, amount(7))), std::weak_ordering::greater);
  EXPECT_EQ(compare_cells(descending, row(1, Value{}), row(2, amount(7))), std::weak_ordering::greater);
  EXPECT_EQ(compare_cells(descending, row(3, amount(7)), row(2, amount(7))), std::weak_ordering::greater);
  std::vector<SortKey> debit = {{total, false, AmountSide::Debit}};
  // -5 is no debit and ties with the empty cell, so 9 comes after 8 by id. A debit of 5 comes
  // before -500 whatever the ids.
  EXPECT_EQ(compare_cells(debit, row(9, amount(-5)), row(8, Value{})), std::weak_ordering::greater);
  EXPECT_EQ(compare_cells(debit, row(9, amount(5)), row(8, amount(-500))), std::weak_ordering::less);
}

TEST_F(QueryEvalTest, DateAndTimestampRanges) {
  // Amsterdam is one hour ahead of UTC in January: this is the last microsecond of 31 January
  // there, and the 23:00Z of the next row is already midnight of 1 February.
  auto last_of_january = fx.add("sales_document", {{"booked", stamp("2024-01-31T22:59:59.999999Z")}, {"date", date("2024-01-31")}});
  auto first_of_february = fx.add("sales_document", {{"booked", stamp("2024-01-31T23:00:00Z")}, {"date", date("2024-02-01")}});
  auto undated = fx.add("sales_document", {{"number", text("X")}});
  EXPECT_EQ(keys("sales_document", R"({"filter": {"booked": {"between": ["2024-01-01", "2024-01-31"]}}})"),
            (Ids{last_of_january}));
  EXPECT_EQ(keys("sales_document", R"({"filter": {"date": {"between": ["2024-02-01", null]}}})"), (Ids{first_of_february}));
  // Open at both ends is still a condition: the undated row has no date to lie between them.
  EXPECT_EQ(keys("sales_document", R"({"filter": {"date": {"between": [null, null]}}})"),
            (Ids{last_of_january, first_of_february}));
  // A text cell is in no date range either, even with both ends open, so the row with "X" is not
  // found.
  EXPECT_EQ(keys("sales_document", R"({"filter": {"number": {"between": [null, null]}}})"), Ids{});
  EXPECT_EQ(keys("sales_document", R"({"filter": {"booked": {"today": "on"}}})"), (Ids{last_of_january}));
  EXPECT_EQ(keys("sales_document", R"({"filter": {"date": {"today": "after"}}})"), (Ids{first_of_february}));
  EXPECT_EQ(keys("sales_document", R"({"filter": {"date": {"text": "", "partial": {"month": 2}}}})"),
            (Ids{first_of_february}));
  // Parts are read in local time: 22:59Z is hour 23 of day 31. Read in UTC, the other row, at
  // 23:00Z, would match instead.
  EXPECT_EQ(keys("sales_document", R"({"filter": {"booked": {"text": "", "partial": {"day": 31, "hour": 23}}}})"),
            (Ids{last_of_january}));
  (void)undated;
}

// Matches conditions against one hand-built cell, without a stored row or a request, so different
// kinds of value can be tried in the same column.
TEST(QueryMatchTest, TodayAndDatePartsByTheZone) {
  Table table;
  table.name = "t";
  table.columns.resize(1);
  table.columns.edit()[0].name = "at";
  Zone amsterdam = zone("Europe/Amsterdam");
  std::vector<Table> tables{table};
  ServerValueContext context(tables, SealingKey{});
  auto holds = [&](FC::Variant condition, Value cell) {
    Row row;
    row.values.push_back(std::move(cell));
    return match_filter_condition({{0, std::move(condition)}}, amsterdam, table, context, row);
  };
  using W = FC::Word;
  // The last Sunday of March 2024 has 23 hours in Amsterdam: 2024-03-30T23:00Z to 2024-03-31T22:00Z.
  const std::int32_t dst = *parse_date("2024-03-31");
  struct Case {
    W word;
    const char* cell;
    // Whether the word holds for the cell, not whether the cell falls on the day.
    bool on_timestamp;
  };
  // The day runs from its first instant to just before that of the next day. A day taken as 24
  // hours would end at 23:00Z and count 22:00Z as part of it; the cases at 22:00Z for On, After
  // and OnOrBefore tell the difference.
  const Case cases[] = {
      {W::On, "2024-03-30T22:59:59.999999Z", false}, {W::On, "2024-03-30T23:00:00Z", true},
      {W::On, "2024-03-31T21:59:59.999999Z", true},  {W::On, "2024-03-31T22:00:00Z", false},
      {W::Before, "2024-03-30T22:59:59Z", true},     {W::Before, "2024-03-30T23:00:00Z", false},
      {W::After, "2024-03-31T22:00:00Z", true},      {W::After, "2024-03-31T21:59:59Z", false},
      {W::OnOrAfter, "2024-03-30T23:00:00Z", true},  {W::OnOrBefore, "2024-03-31T22:00:00Z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holds(FC::Today{dst, c.word}, stamp(c.cell)), c.on_timestamp) << c.cell;
  }
  const struct {
    W word;
    bool before, on, after;
  } date_cases[] = {{W::On, false, true, false},         {W::Before, true, false, false},
                    {W::After, false, false, true},      {W::OnOrAfter, false, true, true},
                    {W::OnOrBefore, true, true, false}};
  for (const auto& c : date_cases) {
    EXPECT_EQ(holds(FC::Today{dst, c.word}, Value(Value::Date{dst - 1})), c.before);
    EXPECT_EQ(holds(FC::Today{dst, c.word}, Value(Value::Date{dst})), c.on);
    EXPECT_EQ(holds(FC::Today{dst, c.word}, Value(Value::Date{dst + 1})), c.after);
    // An empty cell is neither before, on nor after a day, and a text is not read as a date even
    // when it looks like one; this holds for each word.
    EXPECT_FALSE(holds(FC::Today{dst, c.word}, Value{}));
    EXPECT_FALSE(holds(FC::Today{dst, c.word}, text("2024-03-31")));
  }

  FC::DateParts parts;
  parts.year = 2024;
  parts.day = 31;
  // Zero is an hour to match, from midnight to one o'clock, unlike an hour that is not set. The
  // month is not set here and so is not compared.
  parts.hour = 0;
  EXPECT_TRUE(holds(parts, stamp("2024-03-30T23:30:00Z")));  // 00:30 local
  EXPECT_FALSE(holds(parts, date("2024-03-31")));            // a date has no hour
  parts.hour.reset();
  EXPECT_TRUE(holds(parts, date("2024-03-31")));
  EXPECT_FALSE(holds(parts, amount(5)));

  // Zero is on neither side, and a plain integer has no side at all: -1 is no credit.
  EXPECT_TRUE(holds(FC::Side{AmountSide::Debit}, amount(1)));
  EXPECT_FALSE(holds(FC::Side{AmountSide::Debit}, amount(0)));
  EXPECT_FALSE(holds(FC::Side{AmountSide::Credit}, amount(0)));
  EXPECT_FALSE(holds(FC::Side{AmountSide::Credit}, Value(Value::Integer{-1})));
  EXPECT_TRUE(holds(FC::Between{std::nullopt, std::nullopt}, date("1900-01-01")));
  EXPECT_FALSE(holds(FC::Between{std::nullopt, std::nullopt}, Value{}));
  // A null in the list matches an empty cell; an empty list matches nothing, not even null.
  EXPECT_TRUE(holds(FC::OneOf{{Value{}, amount(1)}}, Value{}));
  EXPECT_FALSE(holds(FC::OneOf{}, Value{}));
  // A plain integer does not equal an amount: the two are different kinds of value, and 5 is not
  // scaled to 500.
  EXPECT_FALSE(holds(FC::Equals{Value(Value::Integer{5})}, amount(500)));
}

}  // namespace
}  // namespace tarnivel
