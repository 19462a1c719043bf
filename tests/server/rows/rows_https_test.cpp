// The rows interface against the real listener over HTTPS, HTTP/1.1 and HTTP/2, with the
// rows tests' small release: writes and their refusals, deletes with child rows, history,
// queries checked against a model of randomized rows, and sums against brute-force totals.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "server/http/hostile_client.h"
#include "server/http/https_test_support.h"
#include "server/rows/rows_routes_test_support.h"

namespace tarnivel::rows_https_test {
namespace {

using namespace https_test;
using rows_route_test::RoutesServer;

struct Served {
  explicit Served(const TransportLimits& limits = {}) : live(routes.state(), limits) {
    routes.session(std::nullopt, true);  // an administrator: past the enrolment gate
    owner = routes.session("owner");
  }
  std::uint16_t port() const { return live.port(); }

  RoutesServer routes;
  LiveServer live;
  std::string owner;
};

std::uint64_t number(const boost::json::value& v) { return v.to_number<std::uint64_t>(); }

// The row's version as the owner reads it over HTTPS; 0 when it is gone.
std::uint64_t tx_of(const Served& s, std::uint64_t id) {
  Reply read = get(s.port(), "/a/1/rows/relation?id=" + std::to_string(id), s.owner);
  const boost::json::value row = read.json().at("rows").at(0);
  return row.is_null() ? 0 : number(row.at("tx"));
}

// Checks `done` every 10 ms until it holds; false when it still does not after 20 s.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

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

// Updates and deletes are answered once their commit's record is flushed too: each caller
// inserts its own row, changes it, fails to change it again with the version it had, and
// deletes it, one caller alone and many at once, over both protocols.
TEST(RowsHttps, ChangesAndDeletesAreAnsweredOverBothProtocolsAloneAndTogether) {
  Served s;
  const std::uint16_t port = s.port();
  for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    SCOPED_TRACE(protocol == Protocol::Http1 ? "HTTP/1.1" : "HTTP/2");
    // Each caller's story; empty when it went as it should, else what went wrong.
    auto story = [&](const std::string& name) -> std::string {
      Reply inserted = post(port, "/a/1/rows/relation", R"({"row": {"kind": "person", "name": ")" + name + R"("}})",
                            s.owner, protocol);
      if (inserted.status != 201) return "insert: " + inserted.body;
      const boost::json::value first = inserted.json();
      const std::string path = "/a/1/rows/relation/" + std::to_string(number(first.at("row").at("id")));
      const std::string seen = std::to_string(number(first.at("row").at("tx")));
      Reply changed = call(port, "PATCH", path, R"({"expect": )" + seen + R"(, "set": {"name": ")" + name + R"( 2"}})",
                           s.owner, protocol);
      if (changed.status != 200) return "update: " + changed.body;
      const boost::json::value second = changed.json();
      if (second.at("row").at("name") != boost::json::value(name + " 2")) return "update answered " + changed.body;
      Reply stale = call(port, "PATCH", path, R"({"expect": )" + seen + R"(, "set": {"name": "stale"}})", s.owner,
                         protocol);
      if (stale.status != 409 || stale.json().at("row").at("name") != boost::json::value(name + " 2"))
        return "stale update: " + stale.body;
      Reply removed = call(port, "DELETE", path, R"({"expect": )" + std::to_string(number(second.at("row").at("tx"))) + "}",
                           s.owner, protocol);
      if (removed.status != 204 || !removed.body.empty()) return "delete: " + removed.body;
      Reply gone = get(port, path.substr(0, path.rfind('/')) + "?id=" + path.substr(path.rfind('/') + 1), s.owner,
                       protocol);
      if (gone.body != R"({"rows":[null]})") return "after the delete: " + gone.body;
      return "";
    };
    EXPECT_EQ(story("Alone"), "");
    constexpr int kTogether = 8;
    std::vector<std::string> told(kTogether);
    std::vector<std::thread> callers;
    for (int i = 0; i < kTogether; ++i) callers.emplace_back([&, i] { told[i] = story("Together " + std::to_string(i)); });
    for (auto& t : callers) t.join();
    for (int i = 0; i < kTogether; ++i) EXPECT_EQ(told[i], "") << "caller " << i;
  }
}

// A write's access and body are read where it arrives unless authentication must write
// (a session to mark as seen again): then the whole request runs on the pool. Either
// way each write is answered as it should be, and an expired session is refused.
TEST(RowsHttps, WritesOfSessionsFreshToMarkAsSeenOrExpiredAreAnsweredAlike) {
  constexpr std::int64_t kHour = 3'600'000'000, kDay = 24 * kHour;
  struct Case {
    const char* name;
    std::int64_t idle;
    bool refused;
  };
  const Case cases[] = {{"fresh", 0, false}, {"to mark as seen", 2 * kHour, false}, {"expired", 31 * kDay, true}};
  Served s;
  for (const Case& c : cases)
    for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
      SCOPED_TRACE(std::string(c.name) + (protocol == Protocol::Http1 ? " HTTP/1.1" : " HTTP/2"));
      // Each write with a session of its own, so that it is the first to mark it seen.
      auto token = [&] { return s.routes.session("owner", false, c.idle); };
      Reply inserted =
          post(s.port(), "/a/1/rows/relation", R"({"row": {"kind": "person", "name": "Seen"}})", token(), protocol);
      if (c.refused) {
        EXPECT_EQ(inserted.status, 401) << inserted.body;
        EXPECT_EQ(inserted.code(), "session");
        continue;
      }
      ASSERT_EQ(inserted.status, 201) << inserted.body;
      const boost::json::value row = inserted.json().at("row");
      const std::string path = "/a/1/rows/relation/" + std::to_string(number(row.at("id")));
      Reply changed = call(s.port(), "PATCH", path,
                           R"({"expect": )" + std::to_string(number(row.at("tx"))) + R"(, "set": {"name": "Seen 2"}})",
                           token(), protocol);
      ASSERT_EQ(changed.status, 200) << changed.body;
      EXPECT_EQ(changed.json().at("row").at("name"), "Seen 2");
      Reply removed = call(s.port(), "DELETE", path,
                           R"({"expect": )" + std::to_string(number(changed.json().at("row").at("tx"))) + "}", token(),
                           protocol);
      EXPECT_EQ(removed.status, 204) << removed.body;
    }
}

// A write whose commit waits for its flush while its peer waits, closes the connection or
// (HTTP/2) resets the stream: the waiting peer gets its answer; a peer gone leaves the
// write committed, and neither the connection nor its count of running handlers behind
// (with one handler a connection, the stream after a reset one is answered only once the
// reset stream's handler is counted as done).
TEST(RowsHttps, WritesWaitingForTheirFlushAreAnsweredOrDroppedWhenThePeerLeaves) {
  enum class Write { Insert, Update, Delete };
  enum class PeerDoes { Waits, Closes, Resets };
  struct Case {
    Protocol protocol;
    Write write;
    PeerDoes peer;
  };
  std::vector<Case> cases;
  for (Protocol protocol : {Protocol::Http1, Protocol::Http2})
    for (Write write : {Write::Insert, Write::Update, Write::Delete})
      for (PeerDoes peer : {PeerDoes::Waits, PeerDoes::Closes, PeerDoes::Resets})
        if (peer != PeerDoes::Resets || protocol == Protocol::Http2) cases.push_back({protocol, write, peer});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol == Protocol::Http1 ? "HTTP/1.1 " : "HTTP/2 ") +
                 (c.write == Write::Insert ? "insert " : c.write == Write::Update ? "update " : "delete ") +
                 (c.peer == PeerDoes::Waits ? "waits" : c.peer == PeerDoes::Closes ? "closes" : "resets"));
    TransportLimits limits;
    limits.handlers_per_connection = 1;
    Served s(limits);
    const std::uint64_t id = s.routes.add("relation", R"({"kind": "person", "name": "Before"})");
    const std::string seen = std::to_string(tx_of(s, id));
    std::string method = "POST", path = "/a/1/rows/relation", body = R"({"row": {"kind": "person", "name": "After"}})";
    if (c.write != Write::Insert) path += "/" + std::to_string(id);
    if (c.write == Write::Update) method = "PATCH", body = R"({"expect": )" + seen + R"(, "set": {"name": "After"}})";
    if (c.write == Write::Delete) method = "DELETE", body = R"({"expect": )" + seen + "}";

    s.routes.hold_flushes();
    Reply reply;
    std::thread caller;
    std::unique_ptr<hostile::Crowd> crowd;
    if (c.peer == PeerDoes::Waits) {
      caller = std::thread([&] { reply = call(s.port(), method, path, body, s.owner, c.protocol); });
    } else {
      hostile::Attack attack;
      attack.kind = c.protocol == Protocol::Http1 ? hostile::Kind::Http1 : hostile::Kind::Http2;
      attack.method = method;
      attack.path = path;
      attack.token = s.owner;
      attack.body = body;
      attack.length = body.size();
      attack.end_stream = true;
      attack.streams = c.peer == PeerDoes::Resets ? 2 : 1;
      attack.reset_first = c.peer == PeerDoes::Resets;
      crowd = std::make_unique<hostile::Crowd>(hostile::Target{s.port(), "127.0.0.1", ""}, attack, 1);
    }
    EXPECT_TRUE(s.routes.wait_flushing()) << "the write reached its flush";
    if (c.peer == PeerDoes::Closes) crowd->stop();
    s.routes.release_flushes();
    if (caller.joinable()) caller.join();

    if (c.peer == PeerDoes::Waits) {
      EXPECT_EQ(reply.status, c.write == Write::Insert ? 201 : c.write == Write::Update ? 200 : 204) << reply.body;
      if (c.write != Write::Delete) {
        EXPECT_EQ(reply.json().at("row").at("name"), "After");
      }
    }
    if (c.peer == PeerDoes::Resets) {
      // The stream after the reset one: answered (an insert, or a refused change).
      EXPECT_TRUE(eventually([&] { return crowd->tally().answers == 1; })) << "answers " << crowd->tally().answers;
      crowd->stop();
    }
    EXPECT_TRUE(eventually([&] { return s.live.use().connections == 0; }))
        << "connections left " << s.live.use().connections;

    // The write stands whatever the peer did.
    if (c.write == Write::Insert) {
      Reply found = post(s.port(), "/a/1/query", R"({"table": "relation", "filter": {"name": "After"}})", s.owner);
      EXPECT_EQ(found.json().at("keys").as_array().size(), c.peer == PeerDoes::Resets ? 2u : 1u) << found.body;
    } else if (c.write == Write::Update) {
      Reply row = get(s.port(), "/a/1/rows/relation?id=" + std::to_string(id), s.owner);
      EXPECT_EQ(row.json().at("rows").at(0).at("name"), "After") << row.body;
    } else {
      EXPECT_EQ(tx_of(s, id), 0u) << "the row is deleted";
    }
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
