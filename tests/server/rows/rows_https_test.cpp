// The rows interface against the real listener over HTTPS, HTTP/1.1 and HTTP/2, with the
// rows tests' small release: writes and their refusals, deletes with child rows, history,
// queries checked against a model of randomized rows, and sums against brute-force totals.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "server/http/https_test_support.h"
#include "server/rows/rows_routes_test_support.h"

namespace tarnivel::rows_https_test {
namespace {

using namespace https_test;
using rows_route_test::RoutesServer;

struct Served {
  Served() : live(routes.state()) {
    routes.session(std::nullopt, true);  // an administrator: past the enrolment gate
    owner = routes.session("owner");
  }
  std::uint16_t port() const { return live.port(); }

  RoutesServer routes;
  LiveServer live;
  std::string owner;
};

std::uint64_t number(const boost::json::value& v) { return v.to_number<std::uint64_t>(); }

TEST(RowsHttps, TodayOverBothProtocols) {
  Served s;
  for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    Reply today = get(s.port(), "/a/1/today", s.owner, protocol);
    ASSERT_EQ(today.status, 200) << today.body;
    EXPECT_EQ(today.json().as_object().at("date").as_string().size(), 10u);
    EXPECT_EQ(today.header("content-type"), "application/json");
  }
  EXPECT_EQ(get(s.port(), "/a/1/today", std::nullopt).code(), "session");
}

// An insert is answered once its commit's record is flushed, from whichever thread ends
// the flush: over both protocols, one at a time and many at once, the new row or the
// refusal, each request answered once with its own row.
TEST(RowsHttps, InsertsAreAnsweredOverBothProtocolsAloneAndTogether) {
  Served s;
  const std::uint16_t port = s.port();
  for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    SCOPED_TRACE(protocol == Protocol::Http1 ? "HTTP/1.1" : "HTTP/2");
    Reply inserted = post(port, "/a/1/rows/relation", R"({"row": {"kind": "person", "name": "Alone"}})", s.owner,
                          protocol);
    ASSERT_EQ(inserted.status, 201) << inserted.body;
    EXPECT_EQ(inserted.json().at("row").at("name"), "Alone");
    Reply refused = post(port, "/a/1/rows/relation", R"({"row": {"kind": "person", "name": 5}})", s.owner, protocol);
    EXPECT_EQ(refused.status, 400) << refused.body;

    constexpr int kTogether = 12;
    std::vector<Reply> replies(kTogether);
    std::vector<std::thread> callers;
    for (int i = 0; i < kTogether; ++i)
      callers.emplace_back([&, i] {
        replies[i] = post(port, "/a/1/rows/relation",
                          R"({"row": {"kind": "person", "name": "Together )" + std::to_string(i) + R"("}})", s.owner,
                          protocol);
      });
    for (auto& t : callers) t.join();
    std::set<std::uint64_t> ids;
    for (int i = 0; i < kTogether; ++i) {
      ASSERT_EQ(replies[i].status, 201) << replies[i].body;
      EXPECT_EQ(replies[i].json().at("row").at("name"), boost::json::value("Together " + std::to_string(i)));
      ids.insert(number(replies[i].json().at("row").at("id")));
      Reply read = get(port, "/a/1/rows/relation?id=" + std::to_string(*ids.rbegin()), s.owner, protocol);
      EXPECT_EQ(read.status, 200) << "readers see an answered insert";
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kTogether));
  }
}

TEST(RowsHttps, WritesConflictsDeletesAndHistory) {
  Served s;
  const std::uint16_t port = s.port();

  Reply inserted = post(port, "/a/1/rows/relation", R"({"row": {"kind": "person", "name": "Ann"}})", s.owner);
  ASSERT_EQ(inserted.status, 201) << inserted.body;
  const boost::json::value first = inserted.json();
  const std::uint64_t ann = number(first.at("row").at("id"));
  const std::uint64_t ann_tx = number(first.at("row").at("tx"));

  // An update names the version it saw; a second update with the same version conflicts
  // and shows the current row.
  Reply updated = call(port, "PATCH", "/a/1/rows/relation/" + std::to_string(ann),
                       R"({"expect": )" + std::to_string(ann_tx) + R"(, "set": {"name": "Anna"}})", s.owner,
                       Protocol::Http2);
  ASSERT_EQ(updated.status, 200) << updated.body;
  const boost::json::value second = updated.json();
  EXPECT_EQ(second.at("row").at("name"), "Anna");
  const std::uint64_t anna_tx = number(second.at("row").at("tx"));
  Reply stale = call(port, "PATCH", "/a/1/rows/relation/" + std::to_string(ann),
                     R"({"expect": )" + std::to_string(ann_tx) + R"(, "set": {"name": "Annie"}})", s.owner);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.code(), "conflict");
  EXPECT_EQ(stale.json().at("row").at("name"), "Anna");

  // History: newest first, each version with who made it.
  Reply history = get(port, "/a/1/history/relation/" + std::to_string(ann), s.owner);
  ASSERT_EQ(history.status, 200) << history.body;
  const boost::json::value versions = history.json();
  ASSERT_EQ(versions.as_array().size(), 2u);
  EXPECT_EQ(number(versions.at(0).at("tx")), anna_tx);
  EXPECT_EQ(versions.at(0).at("row").at("name"), "Anna");
  EXPECT_EQ(versions.at(1).at("row").at("name"), "Ann");
  for (const auto& version : versions.as_array()) {
    EXPECT_EQ(version.at("who"), boost::json::value(s.owner + "@example.nl"));
    EXPECT_EQ(version.at("origin"), "client");
  }

  // Deleting a relation takes its addresses (a parent column) along.
  const std::string relation = "{\"row\": {\"relation\": " + std::to_string(ann) + ", \"street\": ";
  std::vector<std::uint64_t> addresses;
  for (const char* street : {"\"Dorpsstraat 1\"}}", "\"Kerkweg 2\"}}"}) {
    Reply address = post(port, "/a/1/rows/address", relation + street, s.owner);
    ASSERT_EQ(address.status, 201) << address.body;
    addresses.push_back(number(address.json().at("row").at("id")));
  }
  Reply removed = call(port, "DELETE", "/a/1/rows/relation/" + std::to_string(ann),
                       R"({"expect": )" + std::to_string(anna_tx) + R"(, "reason": "gone"})", s.owner);
  EXPECT_EQ(removed.status, 204) << removed.body;
  EXPECT_EQ(removed.body, "");
  Reply gone = get(port, "/a/1/rows/address?id=" + std::to_string(addresses[0]) + "&id=" + std::to_string(addresses[1]),
                   s.owner, Protocol::Http2);
  EXPECT_EQ(gone.body, R"({"rows":[null,null]})");
  EXPECT_EQ(get(port, "/a/1/history/relation/" + std::to_string(ann), s.owner).json().at(0).at("row"), nullptr);

  // A sales document is no child of its relation: it stands in the way of a delete.
  const std::uint64_t bob = s.routes.add("relation", R"({"kind": "company", "name": "Bob"})");
  const std::uint64_t document = s.routes.add("sales_document", "{\"relation\": " + std::to_string(bob) + "}");
  Reply bob_row = get(port, "/a/1/rows/relation?id=" + std::to_string(bob), s.owner);
  const std::uint64_t bob_tx = number(bob_row.json().at("rows").at(0).at("tx"));
  Reply refused = call(port, "DELETE", "/a/1/rows/relation/" + std::to_string(bob),
                       R"({"expect": )" + std::to_string(bob_tx) + "}", s.owner, Protocol::Http2);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.code(), "referenced");
  EXPECT_EQ(boost::json::serialize(refused.json().at("by")),
            R"([{"table":"sales_document","id":)" + std::to_string(document) + "}]");
}

// Relations of random kinds and names, and the queries a client pages through: each one
// through an index (one value fixes the column) and through a scan (a list of the same
// value twice), both checked against the model.
TEST(RowsHttps, QueriesMatchAModelWhetherIndexedOrScanned) {
  Served s;
  const std::vector<std::string> kinds{"person", "company", "employee"};
  const std::vector<std::string> names{"Ann", "Bob", "Cas", "Dirk", "Eva", "Fien"};
  std::mt19937 random(20261213);
  struct Relation {
    std::uint64_t id;
    std::string kind, name;
  };
  std::vector<Relation> model;
  for (int i = 0; i < 60; ++i) {
    Relation r{0, kinds[random() % kinds.size()], names[random() % names.size()]};
    r.id = s.routes.add("relation", R"({"kind": ")" + r.kind + R"(", "name": ")" + r.name + R"("})");
    model.push_back(r);
  }

  // Every page of the query, joined.
  auto all_pages = [&](const std::string& filter, Protocol protocol) {
    std::vector<std::uint64_t> keys;
    for (std::uint64_t from = 0;; from += 7) {
      Reply page = post(s.port(), "/a/1/query",
                        R"({"table": "relation", "filter": )" + filter +
                            R"(, "sort": [{"key": "name", "dir": "desc"}], "from": )" + std::to_string(from) +
                            R"(, "limit": 7})",
                        s.owner, protocol);
      EXPECT_EQ(page.status, 200) << page.body;
      if (page.status != 200) break;
      const boost::json::value answer = page.json();
      for (const auto& key : answer.at("keys").as_array()) keys.push_back(number(key));
      EXPECT_EQ(answer.at("keys").as_array().size(), answer.at("rows").as_array().size());
      if (!answer.at("more").as_bool()) break;
    }
    return keys;
  };
  // The model's answer: names descending, then ids ascending.
  auto expected = [&](auto keep) {
    std::vector<Relation> kept;
    for (const Relation& r : model)
      if (keep(r)) kept.push_back(r);
    std::stable_sort(kept.begin(), kept.end(), [](const Relation& a, const Relation& b) {
      return a.name != b.name ? a.name > b.name : a.id < b.id;
    });
    std::vector<std::uint64_t> ids;
    for (const Relation& r : kept) ids.push_back(r.id);
    return ids;
  };

  // An indexed query is answered on the connection's worker, a scan goes on on the
  // blocking pool: both over each protocol.
  for (const std::string& kind : kinds) {
    auto want = expected([&](const Relation& r) { return r.kind == kind; });
    for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
      EXPECT_EQ(all_pages(R"({"kind": ")" + kind + "\"}", protocol), want) << kind;
      EXPECT_EQ(all_pages(R"({"kind": [")" + kind + R"(", ")" + kind + "\"]}", protocol), want) << kind;
    }
  }
  for (const std::string& name : {names[0], names[3]}) {
    auto want = expected([&](const Relation& r) { return r.name == name && r.kind != "employee"; });
    EXPECT_EQ(all_pages(R"({"name": ")" + name + R"(", "kind": ["person", "company"]})", Protocol::Http2), want);
    EXPECT_EQ(all_pages(R"({"name": [")" + name + R"(", ")" + name + R"("], "kind": ["person", "company"]})",
                        Protocol::Http1),
              want);
  }
}

TEST(RowsHttps, SumsEqualBruteForceTotals) {
  Served s;
  const std::uint64_t cash = s.routes.add("ledger_account", R"({"code": "1000", "name": "Kas"})");
  const std::uint64_t bank = s.routes.add("ledger_account", R"({"code": "1100", "name": "Bank"})");
  // Cents as the decimal text of an Amount.
  auto text = [](std::int64_t cents) {
    char out[40];
    std::snprintf(out, sizeof out, "%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>(std::llabs(cents) / 100),
                  static_cast<long long>(std::llabs(cents) % 100));
    return std::string(out);
  };
  std::mt19937 random(7);
  std::map<std::pair<std::uint64_t, std::string>, std::int64_t> totals;  // cents
  std::map<std::uint64_t, std::int64_t> by_account;
  for (int i = 0; i < 80; ++i) {
    std::uint64_t account = random() % 2 ? cash : bank;
    std::string period = "2026-0" + std::to_string(1 + random() % 3);
    std::int64_t cents = static_cast<std::int64_t>(random() % 2000001) - 1000000;
    s.routes.add("ledger_line", "{\"account\": " + std::to_string(account) + ", \"period\": \"" + period +
                                    "\", \"amount\": \"" + text(cents) + "\"}");
    totals[{account, period}] += cents;
    by_account[account] += cents;
  }

  Reply grouped = post(s.port(), "/a/1/sum/ledger_line/balance", R"({"by": ["account", "period"]})", s.owner,
                       Protocol::Http2);
  ASSERT_EQ(grouped.status, 200) << grouped.body;
  const boost::json::value answer = grouped.json();
  ASSERT_EQ(answer.at("rows").as_array().size(), totals.size());
  std::size_t i = 0;
  for (const auto& [key, cents] : totals) {
    const boost::json::value& row = answer.at("rows").at(i++);
    EXPECT_EQ(number(row.at("key").at(0)), key.first);
    EXPECT_EQ(row.at("key").at(1), boost::json::value(key.second));
    EXPECT_EQ(row.at("sum"), boost::json::value(text(cents)));
  }

  Reply one = post(s.port(), "/a/1/sum/ledger_line/balance",
                   "{\"by\": [\"account\"], \"where\": {\"account\": " + std::to_string(bank) + "}}", s.owner);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json().at("rows").at(0).at("sum"), boost::json::value(text(by_account[bank])));
}

}  // namespace
}  // namespace tarnivel
