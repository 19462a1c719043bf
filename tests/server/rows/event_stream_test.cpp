// The event stream end to end: the real listener over HTTPS, HTTP/1.1 and HTTP/2, with a
// streaming curl as the client. Most cases run on the whole route table (LiveServer);
// the keep-alive and the lagging receiver run on a server of their own whose keep-alive
// is short and whose workers the test can hold still.
#include "server/rows/event_stream.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/erasure.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "server/state/account_rows.h"
#include "server/http/api_middleware.h"
#include "server/http/https_test_support.h"
#include "server/http/listener.h"
#include "server/startup/route_table.h"
#include "server/http/router.h"
#include "server/rows/rows_routes.h"
#include "server/rows/rows_routes_test_support.h"
#include "server/http/runtime.h"
#include "server/state/server_cells.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/rows/stream_counters.h"
#include "server/http/tls_setup.h"
#include "types/time.h"

// The process environment, which POSIX leaves a program to declare for itself. StreamClient passes
// it to posix_spawnp, so curl runs with the same environment as the test.
extern char** environ;

namespace tarnivel::event_stream_test {
namespace {

using namespace std::chrono_literals;
using namespace https_test;
using rows_route_test::RoutesServer;

// ---- A streaming client ----

struct Event {
  std::string name;  // "tx", "reset", or ":" for the keep-alive comment
  std::string data;
};

// The complete events of a body (each ends with an empty line), in order.
std::vector<Event> events_of(const std::string& body) {
  std::vector<Event> out;
  std::size_t at = 0;
  // Only a block closed by an empty line counts. The body is read while curl still writes it, so
  // it may stop inside an event: "event: reset\ndata: {}\n\nevent: t" gives one event, and the
  // tail waits for a later read.
  for (std::size_t end; (end = body.find("\n\n", at)) != std::string::npos; at = end + 2) {
    std::string_view block(body.data() + at, end - at);
    Event event;
    while (!block.empty()) {
      // The block was cut before its closing newlines, so its last line has none: `nl` is npos,
      // substr(0, npos) takes the whole rest, and the block becomes empty below, which ends the
      // loop.
      std::size_t nl = block.find('\n');
      std::string_view line = block.substr(0, nl);
      // 7 and 6 are the lengths of "event: " and "data: ". A second data line would replace the
      // first, not join it, so this reads streams that send one data line per event. A line of
      // another form fails the test but does not stop the parsing.
      if (line.starts_with("event: ")) event.name = line.substr(7);
      else if (line.starts_with("data: ")) event.data = line.substr(6);
      else if (line == ":") event.name = ":";
      else ADD_FAILURE() << "unexpected line: " << line;
      block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    }
    out.push_back(std::move(event));
  }
  return out;
}

// Keeps the transactions alone, so resets and keep-alives do not count towards an expected number.
// Data that is not a JSON object throws, which fails the running test.
std::vector<boost::json::object> tx_events(const std::string& body) {
  std::vector<boost::json::object> out;
  for (const Event& e : events_of(body))
    if (e.name == "tx") out.push_back(boost::json::parse(e.data).as_object());
  return out;
}

// The parser stores a number that fits as a signed 64-bit integer, so to_number is needed to read
// it as unsigned whichever kind was stored. It throws when the value does not fit, and at() throws
// when there is no "tx".
std::uint64_t tx_of(const boost::json::object& o) { return o.at("tx").to_number<std::uint64_t>(); }

// curl -N in a process of its own, its answer's head and body written to files as they
// come. Killed when dropped.
class StreamClient {
 public:
  // Starts curl and returns at once. Whether an answer came is learnt from opened(), and the rest
  // by reading the two files again and again.
  StreamClient(std::uint16_t port, const std::string& path, const std::string& token, Protocol protocol) {
    // The directory is shared by the clients of the process; the counter gives each client file
    // names of its own, so streams open side by side do not write over each other.
    static const std::string dir = make_test_dir("events");
    static std::atomic<int> count{0};
    std::string stem = dir + "/" + std::to_string(++count);
    head_ = stem + ".head";
    body_ = stem + ".body";
    // -N stops curl from holding output back, so the body file grows with each event. -k accepts a
    // certificate curl cannot verify, such as the self-signed one QuickServer makes. --max-time
    // ends curl after 60 seconds even if a test hangs.
    std::vector<std::string> args = {"curl", "-sSkN", protocol == Protocol::Http2 ? "--http2" : "--http1.1",
                                     "--max-time", "60", "-H", "tarnivel-code: 0.1.0",
                                     "-H", "authorization: Bearer " + token, "-D", head_, "-o", body_,
                                     "https://127.0.0.1:" + std::to_string(port) + path};
    // The pointers lead into the strings of `args`, so `args` must stay unchanged until curl has
    // been started. The list ends with a null pointer, as exec expects.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp returns the error number itself, and after a failure the pid is not to be
    // relied on. Setting it to 0 keeps the destructor from signalling anything: kill with pid 0
    // would reach the test's whole process group.
    if (::posix_spawnp(&pid_, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start curl";
      pid_ = 0;
    }
  }
  ~StreamClient() {
    // ended() also reaps a curl that has finished. Signalling after that could hit an unrelated
    // process that was given the same pid. A running curl is stopped and then waited for, so it
    // leaves no zombie and writes no more to the files removed below.
    if (pid_ != 0 && !ended()) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::remove(head_.c_str());
    std::remove(body_.c_str());
  }
  // A copy would kill the same process and remove the same files a second time. With no move
  // either, the tests hold clients by unique_ptr or build them inside an optional.
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  // Reads the whole file afresh on each call. Without a value from read_file the text is empty, so
  // a poll that begins before curl has made the file simply goes on.
  std::string head() const { return read_file(head_).value_or(""); }
  std::string body() const { return read_file(body_).value_or(""); }

  // Whether the answer's head came with status 200 (waits for it).
  bool opened() {
    // The empty line closes the head. Waiting for it first means the status is judged on a
    // complete head; a refusal also ends the wait, but then the status test gives false.
    return wait_for_head([](const std::string& head) { return head.find("\r\n\r\n") != std::string::npos; }) &&
           (head().starts_with("HTTP/1.1 200") || head().starts_with("HTTP/2 200"));
  }
  bool wait_for_head(const std::function<bool(const std::string&)>& done) { return poll([&] { return done(head()); }); }
  // Waits until the body satisfies `done`.
  bool wait_for(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 10s) {
    return poll([&] { return done(body()); }, limit);
  }
  // True from `n` transactions upwards. A test that needs exactly `n` has to compare the count
  // itself afterwards.
  bool wait_for_tx(std::size_t n) {
    return wait_for([n](const std::string& body) { return tx_events(body).size() >= n; });
  }
  // Waits until curl has finished (the answer ended, or it broke off).
  bool wait_end() { return poll([&] { return ended(); }); }
  bool ended() {
    // A child can be reaped only once; a later waitpid for it would fail. The outcome is therefore
    // remembered and given again on further calls.
    if (exited_) return true;
    int status = 0;
    // WNOHANG makes this a look, not a wait: the result is 0 while curl still runs.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exited_;
  }
  // Has a meaning only once ended() has returned true. It is -1 before that, and also when curl
  // died of a signal.
  int exit_code() const { return exit_code_; }

 private:
  // The condition is tried before the clock is looked at, so it gets at least one try, and one
  // more after a sleep that ran over the limit. False means the time ran out; turning that into a
  // failure is up to the caller.
  static bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // 0 means that no curl was started.
  pid_t pid_ = 0;
  bool exited_ = false;
  int exit_code_ = -1;
  std::string head_, body_;
};

// ---- Server rows the tests change behind the caller's back ----

struct ServerRow {
  // Kept with the row because the functions below need its number to write the row back, and its
  // definition to find a cell by name.
  FoundTable table;
  Row row;
};

ServerRow session_row(ServerTables& state, const std::string& token) {
  ReadTransaction reader = begin_read(*state.server, upkeep_context());
  FoundTable table = server_table(reader, "session");
  // The session is searched by the digest of the token, not by the token itself.
  Value key = token_digest(token);
  std::vector<std::uint64_t> ids = find_server_row_ids(reader, table.number, "token", {&key, 1});
  EXPECT_EQ(ids.size(), 1u);
  // A failed count above does not stop the function, but at(0) throws when no session was found,
  // so the test ends here and no wrong row gets changed.
  return ServerRow{table, *reader.read_row(table.number, ids.at(0))};
}

ServerRow access_row(ServerTables& state, const std::string& token) {
  // Goes from the token to its session, from the session's cell to the account, and from the
  // account to the access row. session_row has finished its own read transaction by the time the
  // next one begins.
  ServerRow session = session_row(state, token);
  std::uint64_t account = *reference_id(cell(session.table.table, session.row, "account"));
  ReadTransaction reader = begin_read(*state.server, upkeep_context());
  FoundTable table = server_table(reader, "access");
  Value key[2] = {Value::Reference{account}, Value::Reference{1}};
  std::vector<std::uint64_t> ids = find_server_row_ids(reader, table.number, "account", key);
  EXPECT_EQ(ids.size(), 1u);
  return ServerRow{table, *reader.read_row(table.number, ids.at(0))};
}

void remove_server_row(ServerTables& state, const ServerRow& r) {
  // Commits straight to the server tables, past the API, so no request tells the open streams of
  // the change: they have to find it when they check. A failed ASSERT leaves only this helper, and
  // the calling test goes on.
  WriteTransaction write = begin_write(*state.server, upkeep_context());
  remove_row(write, r.table.number, r.row.id, r.row.tx);
  ASSERT_TRUE(commit(std::move(write)).has_value());
}

void set_role(ServerTables& state, const ServerRow& r, std::string_view role) {
  WriteTransaction write = begin_write(*state.server, upkeep_context());
  // change_row takes the full list of cells, so the present values are copied and only the role is
  // replaced.
  std::vector<Value> values = r.row.values;
  set_cell(r.table.table, values, "role", choice_value(r.table.table, "role", role));
  change_row(write, r.table.number, r.row.id, r.row.tx, std::move(values));
  ASSERT_TRUE(commit(std::move(write)).has_value());
}

// ---- The streams over the whole route table ----

class EventStreamTest : public ::testing::TestWithParam<Protocol> {
 protected:
  EventStreamTest() : live(routes.state()) {
    routes.session(std::nullopt, true);  // an administrator: past the enrolment gate
    owner = routes.session("owner");
  }

  Protocol protocol() const { return GetParam(); }
  // Returns only after the head has arrived with status 200. The tests build on this order: what
  // they commit after this call is expected to reach the stream as a live event, with no `since`.
  std::unique_ptr<StreamClient> stream(const std::string& token, const std::string& query = "") {
    auto client = std::make_unique<StreamClient>(live.port(), "/a/1/events" + query, token, protocol());
    EXPECT_TRUE(client->opened()) << client->head() << client->body();
    return client;
  }
  // Writes through the API in the owner's session, so the event must carry the origin "client".
  // The returned row is the one the owner sees, with the "id" and "tx" that later checks compare
  // with.
  boost::json::object insert(std::string_view table, std::string_view row) {
    Reply reply = post(live.port(), "/a/1/rows/" + std::string(table), "{\"row\": " + std::string(row) + "}", owner,
                       protocol());
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.json().at("row").as_object();
  }

  // The order of the members matters: `live` is built from the state of `routes`, so `routes` has
  // to come first, and it is destroyed last.
  RoutesServer routes;
  LiveServer live;
  std::string owner;
};

// Runs each case of the suite once per protocol, with "/Http1" or "/Http2" at the end of its name.
INSTANTIATE_TEST_SUITE_P(Protocols, EventStreamTest, ::testing::Values(Protocol::Http1, Protocol::Http2),
                         [](const auto& info) { return info.param == Protocol::Http1 ? "Http1" : "Http2"; });

// Four transactions are followed: `first` adds Ada, first + 1 adds Bo, first + 2 deletes Ada and
// first + 3 adds the ledger account. The first two are caught up from the log, the others come
// live. Each caller gets the same numbers; the rights decide only what stands in "rows".
TEST_P(EventStreamTest, CatchUpThenLiveEventsAsEachCallerMaySeeThem) {
  std::string staff = routes.session("staff");
  std::string bookkeeper = routes.session("bookkeeper");  // a role whose rights hold nothing
  std::string accountant = routes.session("accountant");  // a role the rights do not know
  // A session of its own, because a second stream in the session of `owner` would end the first
  // one.
  std::string owner_later = routes.session("owner");

  boost::json::object ada = insert("relation", R"({"kind": "person", "name": "Ada", "note": "private"})");
  boost::json::object bo = insert("relation", R"({"kind": "company", "name": "Bo"})");
  const std::uint64_t first = tx_of(ada);
  // The checks below count on from `first`, so no other transaction may fall between the two
  // inserts.
  ASSERT_EQ(tx_of(bo), first + 1);

  // `since` names the last transaction the client already has, so first - 1 asks for `first` and
  // what follows.
  const std::string from_first = "?since=" + std::to_string(first - 1);
  auto owner_stream = stream(owner, from_first);
  auto staff_stream = stream(staff, from_first);
  auto bookkeeper_stream = stream(bookkeeper, from_first);
  auto accountant_stream = stream(accountant, from_first);
  // `since` at the last transaction: nothing to catch up, no reset.
  auto later_stream = stream(owner_later, "?since=" + std::to_string(tx_of(bo)));

  // Live: a deletion and a row outside staff's rights, both made through the API.
  Reply deleted = call(live.port(), "DELETE", "/a/1/rows/relation/" + std::to_string(ada.at("id").as_int64()),
                       "{\"expect\": " + std::to_string(first) + "}", owner, protocol());
  // The deletion named the transaction that Ada's row was last written in as its "expect".
  ASSERT_EQ(deleted.status, 204) << deleted.body;
  boost::json::object cash = insert("ledger_account", R"({"code": "1000", "name": "Cash"})");

  for (StreamClient* client : {owner_stream.get(), staff_stream.get(), bookkeeper_stream.get(),
                               accountant_stream.get()}) {
    ASSERT_TRUE(client->wait_for_tx(4)) << client->body();
  }
  // This stream began after Bo, so it gets only the deletion and the ledger account.
  ASSERT_TRUE(later_stream->wait_for_tx(2)) << later_stream->body();

  auto owner_events = tx_events(owner_stream->body());
  auto staff_events = tx_events(staff_stream->body());
  ASSERT_EQ(owner_events.size(), 4u);
  ASSERT_EQ(staff_events.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tx_of(owner_events[i]), first + i);
    EXPECT_EQ(tx_of(staff_events[i]), first + i);
    // The keys in their order; every write here came through the API.
    std::vector<std::string> keys;
    // A parsed object keeps its members in the order they were read, so this compares the order on
    // the wire, not just the set of keys.
    for (const auto& member : owner_events[i]) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"tx", "at", "origin", "rows"}));
    EXPECT_EQ(owner_events[i].at("origin"), "client");
    EXPECT_TRUE(parse_timestamp(owner_events[i].at("at").as_string()).has_value()) << owner_events[i];
  }
  // Catch-up: the restricted note shows for the owner only.
  EXPECT_EQ(owner_events[0].at("rows"), boost::json::parse(R"([{"table": "relation", "id": )" +
                                                           std::to_string(ada.at("id").as_int64()) +
                                                           R"(, "row": )" + boost::json::serialize(ada) + "}]"));
  EXPECT_EQ(owner_events[0].at("rows").at(0).at("row").at("note"), "private");
  // The hidden cell is sent as null and not left out: at() would throw if the key were absent.
  EXPECT_EQ(staff_events[0].at("rows").at(0).at("row").at("note"), nullptr);
  EXPECT_EQ(staff_events[0].at("rows").at(0).at("row").at("name"), "Ada");
  EXPECT_EQ(staff_events[1].at("rows").at(0).at("id"), bo.at("id"));
  // Live: the deleted row is null; the ledger account is outside staff's rights.
  EXPECT_EQ(owner_events[2].at("rows"), boost::json::parse(R"([{"table": "relation", "id": )" +
                                                           std::to_string(ada.at("id").as_int64()) +
                                                           R"(, "row": null}])"));
  EXPECT_EQ(staff_events[2].at("rows"), owner_events[2].at("rows"));
  EXPECT_EQ(owner_events[3].at("rows").at(0).at("row"), cash);
  // A transaction with nothing for the caller to see is still sent, with an empty list. The
  // numbers a client receives therefore run on without a gap.
  EXPECT_EQ(staff_events[3].at("rows"), boost::json::array());
  // Deny by default: no rights, or no rights entry at all, shows no row of any table.
  for (StreamClient* client : {bookkeeper_stream.get(), accountant_stream.get()}) {
    auto events = tx_events(client->body());
    ASSERT_EQ(events.size(), 4u);
    for (const auto& event : events) EXPECT_EQ(event.at("rows"), boost::json::array()) << client->body();
  }
  // Uses events_of, not tx_events, so that a reset would show in the count of two.
  auto later_events = events_of(later_stream->body());
  ASSERT_EQ(later_events.size(), 2u);
  EXPECT_EQ(tx_of(boost::json::parse(later_events[0].data).as_object()), first + 2);
}

// since=0 reads the whole log back a batch at a time: every transaction once, in order,
// across the batches, then the live ones.
TEST_P(EventStreamTest, ALongCatchUpComesWholeAndInOrder) {
  // The raw strings are easy to misread: the R before the first closing bracket is text. For n = 7
  // the pieces join to {"name": "R7"}.
  for (int n = 0; n < 150; ++n) routes.add("relation", R"({"name": "R)" + std::to_string(n) + R"("})");
  // The number of the newest transaction is also the number of events to expect, since
  // transactions count from 1: if it is 160, since=0 must bring 160 events, numbered 1 to 160.
  const std::uint64_t last = begin_read(*routes.state()->administrations.find(1), TransactionContext{}).tx();
  auto client = stream(owner, "?since=0");
  ASSERT_TRUE(client->wait_for_tx(last)) << client->body().size();
  insert("relation", R"({"name": "live"})");
  ASSERT_TRUE(client->wait_for_tx(last + 1));
  auto events = tx_events(client->body());
  ASSERT_EQ(events.size(), last + 1);
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(tx_of(events[i]), i + 1);
}

TEST_P(EventStreamTest, AnswersAnEventStreamAndResetsASinceBeyondTheLog) {
  // The first `since` counts and may carry a plus sign, so this asks for 1000000, far past the end
  // of the log. Had the later since=1 been taken, the old transactions would come instead of a
  // reset.
  auto client = stream(owner, "?x=1&since=+1000000&since=1");
  std::string head = client->head();
  // HTTP/1.1 lets header names be written in either case, while HTTP/2 sends them in lower case,
  // so both are brought to one form. The step through unsigned char is needed because tolower is
  // undefined for negative values.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(head.find("content-type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("cache-control: no-cache\r\n"), std::string::npos) << head;

  boost::json::object row = insert("relation", R"({"name": "Cy"})");
  ASSERT_TRUE(client->wait_for_tx(1)) << client->body();
  auto events = events_of(client->body());
  // One reset and one live transaction: the stream goes on after a reset, and the old log is not
  // sent after it.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "reset");
  EXPECT_EQ(events[0].data, "{}");
  EXPECT_EQ(tx_of(boost::json::parse(events[1].data).as_object()), tx_of(row));
  // Checks the exact bytes, which the parser above would not: it would accept the data line before
  // the event line as well.
  EXPECT_TRUE(client->body().starts_with("event: reset\ndata: {}\n\nevent: tx\ndata: {\"tx\":"));
}

TEST_P(EventStreamTest, ANewerStreamOfTheSessionEndsTheOlder) {
  std::string other = routes.session("owner");
  auto first = stream(owner);
  auto of_other = stream(other);
  // Opened in the same session as `first`, which is what ends that one. `of_other` belongs to
  // another session and has to stay open.
  auto second = stream(owner);
  ASSERT_TRUE(first->wait_end());
  EXPECT_EQ(first->exit_code(), 0);  // the answer ended properly
  // The older stream gets no farewell event; its body just ends.
  EXPECT_EQ(first->body(), "");

  boost::json::object row = insert("relation", R"({"name": "Di"})");
  for (StreamClient* client : {second.get(), of_other.get()}) {
    ASSERT_TRUE(client->wait_for_tx(1)) << client->body();
    EXPECT_EQ(tx_of(tx_events(client->body()).at(0)), tx_of(row));
    EXPECT_FALSE(client->ended());
  }
}

TEST_P(EventStreamTest, EndsWhenTheSessionOrTheAccessGoes) {
  std::string deleted = routes.session("owner");
  std::string removed = routes.session("staff");
  std::string demoted = routes.session("owner");
  auto of_deleted = stream(deleted);
  auto of_removed = stream(removed);
  auto of_demoted = stream(demoted);
  auto unaffected = stream(owner);

  ServerTables& state = *routes.state();
  remove_server_row(state, session_row(state, deleted));
  remove_server_row(state, access_row(state, removed));
  // The demoted caller still has access, but under another role. The stream is expected to end and
  // not to carry on with the new rights.
  set_role(state, access_row(state, demoted), "staff");
  // Gives the streams something to send. The three must check their session and access before
  // sending it, while `unaffected` shows that the event did go out.
  boost::json::object row = insert("relation", R"({"name": "Ed"})");

  ASSERT_TRUE(unaffected->wait_for_tx(1));
  for (StreamClient* client : {of_deleted.get(), of_removed.get(), of_demoted.get()}) {
    ASSERT_TRUE(client->wait_end()) << client->body();
    EXPECT_EQ(client->body(), "");  // the event was not sent
  }
  EXPECT_FALSE(unaffected->ended());
}

TEST(EventStreamRefusals, BeforeTheStreamBegins) {
  RoutesServer routes;
  LiveServer live(routes.state());
  routes.session(std::nullopt, true);
  std::string owner = routes.session("owner");
  std::string outsider = routes.session(std::nullopt);

  // A refusal is an ordinary answer that ends, so the plain get() is enough here and no streaming
  // client is needed. A caller without access to 1 and one who asks for 2 receive the same code,
  // "missing".
  EXPECT_EQ(get(live.port(), "/a/1/events", std::nullopt).code(), "session");
  EXPECT_EQ(get(live.port(), "/a/1/events", outsider).code(), "missing");
  EXPECT_EQ(get(live.port(), "/a/2/events", owner).code(), "missing");
  Reply bad = get(live.port(), "/a/1/events?since=5x", owner);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"code":"invalid","params":{"why":"since: a number"},"column":"since"})");

  // A log that cannot be read back is the server's fault, not a missing thing.
  std::shared_ptr<Engine> administration = routes.state()->administrations.find(1);
  for (const auto& entry : std::filesystem::directory_iterator(administration->log_dir))
    std::filesystem::remove(entry.path());
  Reply unreadable = get(live.port(), "/a/1/events?since=0", owner);
  EXPECT_EQ(unreadable.status, 500) << unreadable.body;
  EXPECT_EQ(unreadable.code(), "unknown");
}

// ---- A server whose keep-alive is short and whose workers can be held ----

class QuickServer {
 public:
  QuickServer(std::shared_ptr<ServerTables> state, std::chrono::milliseconds keep_alive) {
    // A certificate is made only when the directory does not hold one yet.
    if (!load_tls_certificate(state->dir)) {
      auto made = make_self_signed_certificate(state->dir, true);
      EXPECT_TRUE(made.has_value());
    }
    std::shared_ptr<Router> router = build_route_table(state);
    register_rows_routes(*router, state);
    register_event_routes(*router, state, EventStreamOptions{keep_alive});
    ServeOptions options;
    options.dir = state->dir;
    options.address = "127.0.0.1";
    // Port 0 lets the system choose a free port, so servers in parallel runs do not collide.
    // port() tells which one it became.
    options.port = 0;
    auto listener = start_listener(runtime_, options, std::make_shared<const ApiService>(state, router));
    // On failure the constructor still finishes; port() then gives 0, and the clients of the test
    // fail to connect.
    EXPECT_TRUE(listener.has_value());
    if (listener) listener_ = std::move(*listener);
  }

  std::uint16_t port() const { return listener_ ? listener_->port() : 0; }

  // Holds every worker until the answered promise is kept.
  std::promise<void> hold_workers() {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Shared with the tasks, because the last of them may still be inside count_down when this
    // function returns and its own pointer goes.
    auto entered = std::make_shared<std::latch>(runtime_.workers());
    for (unsigned i = 0; i < runtime_.workers(); ++i) {
      runtime_.post([entered, released] {
        entered->count_down();
        released.wait();
      });
    }
    entered->wait();
    return release;
  }

 private:
  // Declared before the listener, so the listener is destroyed while the runtime it was started on
  // still exists.
  Runtime runtime_{RuntimeOptions{2, 16}};
  std::unique_ptr<Listener> listener_;
};

class EventStreamQuickTest : public ::testing::TestWithParam<Protocol> {
 protected:
  EventStreamQuickTest() : server(routes.state(), 100ms) {
    routes.session(std::nullopt, true);
    owner = routes.session("owner");
  }
  std::unique_ptr<StreamClient> stream(const std::string& token) {
    auto client = std::make_unique<StreamClient>(server.port(), "/a/1/events", token, GetParam());
    EXPECT_TRUE(client->opened()) << client->head() << client->body();
    return client;
  }

  // As above, the order counts: the server uses the state of `routes` and must be destroyed before
  // it.
  RoutesServer routes;
  QuickServer server;
  std::string owner;
};

INSTANTIATE_TEST_SUITE_P(Protocols, EventStreamQuickTest, ::testing::Values(Protocol::Http1, Protocol::Http2),
                         [](const auto& info) { return info.param == Protocol::Http1 ? "Http1" : "Http2"; });

TEST_P(EventStreamQuickTest, KeepAliveWhileQuietAndTheAccessCheckedThen) {
  std::string removed = routes.session("staff");
  auto quiet = stream(owner);
  auto of_removed = stream(removed);
  // A keep-alive is the three bytes ":\n\n", so six bytes are two of them. Waiting for the second
  // shows that they repeat while nothing is committed.
  ASSERT_TRUE(quiet->wait_for([](const std::string& body) { return body.size() >= 6; }));
  std::string body = quiet->body();
  EXPECT_EQ(body.substr(0, 6), ":\n\n:\n\n");

  // No event comes; the next keep-alive finds the access gone and ends the stream.
  ServerTables& state = *routes.state();
  remove_server_row(state, access_row(state, removed));
  ASSERT_TRUE(of_removed->wait_end());
  // How many keep-alives came before the access was removed depends on timing, so only their kind
  // is checked, not their number.
  for (const Event& e : events_of(of_removed->body())) EXPECT_EQ(e.name, ":");
  EXPECT_FALSE(quiet->ended());
}

TEST_P(EventStreamQuickTest, AStreamWhoseClientWentAwayLetsGo) {
  CommitChannel& channel = routes.state()->administrations.find(1)->commit_channel;
  // An optional lets the test destroy the client halfway through. It is built in place because a
  // client can be neither copied nor moved.
  std::optional<StreamClient> client(std::in_place, server.port(), "/a/1/events", owner, GetParam());
  ASSERT_TRUE(client->opened());
  // The stream holds its receiver from the time its head is out, and it is the only one on this
  // channel.
  EXPECT_EQ(channel.receiver_count(), 1u);
  client.reset();  // curl is killed while the stream waits
  // The server learns of the closed connection some time later, so the count is polled for up to
  // ten seconds. Nothing is committed meanwhile: the stream has to let go without an event to
  // send.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (channel.receiver_count() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(channel.receiver_count(), 0u);
}

TEST_P(EventStreamQuickTest, AReceiverThatFellBehindGetsResetThenWhatTheChannelKept) {
  auto client = stream(owner);
  // The channel keeps 1024, so the oldest 1100 - 1024 = 76 are lost: if the first commit is
  // transaction 20, transactions 96 to 1119 remain. The count also serves as the id of the last
  // row below, which holds because the ledger accounts added here are numbered from 1.
  constexpr int kCommits = 1100;  // more than the channel keeps
  {
    // With the workers held, the stream cannot take anything from the channel while the commits
    // pile up, so it falls behind for certain and not by luck of timing. The commits are made from
    // the test's own thread.
    std::promise<void> release = server.hold_workers();
    for (int i = 0; i < kCommits; ++i) routes.add("ledger_account", R"({"code": "1"})");
    release.set_value();
  }
  ASSERT_TRUE(client->wait_for_tx(1024)) << client->body().size();
  std::vector<Event> events = events_of(client->body());
  std::vector<std::uint64_t> after_reset;
  bool reset = false;
  for (const Event& e : events) {
    if (e.name == "reset") {
      EXPECT_FALSE(reset) << "one reset";
      reset = true;
    } else if (e.name == "tx") {
      // The reset has to come first: it tells the client that transactions were lost before those
      // that follow.
      EXPECT_TRUE(reset) << "no transaction before the reset";
      after_reset.push_back(tx_of(boost::json::parse(e.data).as_object()));
    }
  }
  ASSERT_TRUE(reset);
  ASSERT_EQ(after_reset.size(), 1024u);
  // After the reset the kept transactions run on without a gap or a repeat.
  for (std::size_t i = 1; i < after_reset.size(); ++i) EXPECT_EQ(after_reset[i], after_reset[0] + i);
  // The newest commits are the ones kept.
  Reply last = get(server.port(), "/a/1/rows/ledger_account?id=" + std::to_string(kCommits), owner, GetParam());
  ASSERT_EQ(last.status, 200) << last.body;
  EXPECT_EQ(after_reset.back(), last.json().at("rows").at(0).at("tx").to_number<std::uint64_t>());
}

// ---- `since` and the session counters by themselves ----

TEST(EventStreamSince, ReadsTheFirstSincePiece) {
  struct Case {
    std::optional<std::string_view> query;
    // Empty when the query has no `since`, which is a valid result and differs from the error that
    // a malformed number gives.
    std::optional<std::uint64_t> since;
  };
  // The name must match in case and be followed by "=", or the piece is passed over. Only the
  // first match is read, so the bad second value in "since=3&since=x" does no harm. The last
  // number is the largest that 64 bits hold.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                         {"", std::nullopt},
                                         {"x=1", std::nullopt},
                                         {"since", std::nullopt},
                                         {"Since=4", std::nullopt},
                                         {"since=+5", 5},
                                         {"since=007", 7},
                                         {"x=1&since=3&since=9", 3},
                                         {"since=3&since=x", 3},
                                         {"since=18446744073709551615", UINT64_MAX}}) {
    auto since = read_since(c.query);
    ASSERT_TRUE(since.has_value()) << c.query.value_or("(none)");
    EXPECT_EQ(*since, c.since) << c.query.value_or("(none)");
  }
  // One above the largest 64-bit number is refused and does not wrap round to 0. "%35" would be a
  // 5 if it were decoded, which it is not. In the last query the first `since` is empty, and the
  // valid one after it does not make up for that.
  for (std::string_view query : {"since=", "since=-1", "since=5x", "since=18446744073709551616", "since=+",
                                 "since=++5", "since=%35", "since= 5", "x=1&since=&since=4"}) {
    auto since = read_since(query);
    ASSERT_FALSE(since.has_value()) << query;
    EXPECT_EQ(render_error_body(since.error()),
              R"({"code":"invalid","params":{"why":"since: a number"},"column":"since"})")
        << query;
    EXPECT_EQ(since.error().status, 400);
  }
}

TEST(StreamCounters, EachStreamOfASessionTakesItsOwnNumber) {
  StreamCounters counters;
  int first_woken = 0, other_woken = 0;
  // The callback is how a ticket learns that a newer one has taken its place. The two counts show
  // who was woken: raising 7 again must wake the first ticket once and leave session 8 alone.
  auto first = counters.raise(7, [&] { ++first_woken; });
  auto of_other_session = counters.raise(8, [&] { ++other_woken; });
  EXPECT_EQ(first->number(), 1u);
  EXPECT_EQ(of_other_session->number(), 1u);
  EXPECT_FALSE(first->replaced());

  auto second = counters.raise(7, [] {});
  EXPECT_EQ(second->number(), 2u);
  EXPECT_EQ(first_woken, 1);
  EXPECT_TRUE(first->replaced());
  EXPECT_FALSE(second->replaced());
  EXPECT_EQ(other_woken, 0);
  EXPECT_FALSE(of_other_session->replaced());

  // A dropped ticket is not woken; the counter goes on from where it stood.
  first.reset();
  auto third = counters.raise(7, [] {});
  // The count does not fall back when a ticket is dropped: it would be 2 again if it followed the
  // tickets still held.
  EXPECT_EQ(third->number(), 3u);
  EXPECT_TRUE(second->replaced());

  // Streams opened at once never share a number.
  std::vector<std::unique_ptr<StreamCounters::Ticket>> tickets(16);
  std::vector<std::thread> threads;
  // `ticket` is a reference, so the capture leads to the element itself and stays valid after the
  // loop step has ended.
  for (auto& ticket : tickets) threads.emplace_back([&] { ticket = counters.raise(9, [] {}); });
  for (std::thread& t : threads) t.join();
  std::set<std::uint64_t> numbers;
  for (const auto& ticket : tickets) numbers.insert(ticket->number());
  EXPECT_EQ(numbers.size(), tickets.size());
  // Sixteen different numbers with 16 as the highest, counted from 1, leave no gap either. The set
  // is sorted, so rbegin is the highest.
  EXPECT_EQ(*numbers.rbegin(), tickets.size());
}

// The catch-up holds one batch of the log at a time, read when the one before has gone
// out: relations erased while the stream delivers its first event no longer show in the
// events read after that, while those of the batch already read still do. Were the whole
// log read at the start, every event would show its relation.
TEST(EventStreamCatchUp, TheLogIsReadBackABatchAtATime) {
  RoutesServer routes;
  const std::string owner = routes.session("owner");
  std::shared_ptr<Engine> administration = routes.state()->administrations.find(1);
  // The catch-up starts after this number, so whatever the setup wrote earlier stays out of the
  // count.
  const std::uint64_t before = begin_read(*administration, TransactionContext{}).tx();
  constexpr int kRelations = 200;
  std::vector<std::uint64_t> relations;
  for (int n = 0; n < kRelations; ++n)
    relations.push_back(routes.add("relation", R"({"name": "R)" + std::to_string(n) + R"("})"));
  // Each add is one transaction, so the 200 relations take the numbers before + 1 to before + 200.
  const std::uint64_t last = before + kRelations;

  Runtime runtime{RuntimeOptions{2, 16}};
  // The router is called directly, with no listener, so that the test itself decides when the
  // stream goes on. Over a connection the server could read ahead into buffers, and the moment of
  // the erasure would not be known.
  Router router;
  register_event_routes(router, routes.state());
  HttpRequest request{"GET", "/a/1/events?since=" + std::to_string(before), "/a/1/events",
                      {{"authorization", "Bearer " + owner}}, "", {}};
  HttpResponse response;
  runtime.run_blocking([&] { response = router.handle(request); });
  ASSERT_EQ(response.status, 200) << response.body;
  ASSERT_TRUE(response.stream);
  // Asks the stream for one piece and blocks until the callback has delivered it, which is why the
  // callback may refer to the local promise. A piece must hold exactly one transaction; no value
  // means the end. After a failure an empty object comes back, and tx_of throws on it.
  auto next_event = [&]() -> boost::json::object {
    std::promise<std::optional<std::string>> delivered;
    std::future<std::optional<std::string>> piece = delivered.get_future();
    response.stream->next([&delivered](std::optional<std::string> p) { delivered.set_value(std::move(p)); });
    std::optional<std::string> got = piece.get();
    std::vector<boost::json::object> events = got ? tx_events(*got) : std::vector<boost::json::object>{};
    EXPECT_EQ(events.size(), 1u) << got.value_or("the end");
    return events.empty() ? boost::json::object{} : events[0];
  };

  const boost::json::object first = next_event();
  EXPECT_EQ(tx_of(first), before + 1);
  {
    // Runs between the first event and the second, when one batch has been read. All erasures go
    // into a single transaction, which comes after `last`, so the loop below does not reach it.
    auto erasing = begin_write(*administration, TransactionContext{});
    const std::uint32_t table = erasing.table_by_name("relation")->number;
    for (std::uint64_t id : relations) erase_row(erasing, table, id);
    ASSERT_TRUE(commit(std::move(erasing)));
  }
  std::size_t named = 0;  // events that still show their relation's name
  for (std::uint64_t tx = before + 2; tx <= last; ++tx) {
    const boost::json::object event = next_event();
    ASSERT_EQ(tx_of(event), tx);
    // Relation n was added by transaction before + 1 + n. With before = 10, transaction 12 belongs
    // to "R1".
    const std::string name = "R" + std::to_string(tx - before - 1);
    // The quotes are part of the search, so that "R1" is not found in "R10" or "R150".
    if (boost::json::serialize(event).find('"' + name + '"') != std::string::npos) ++named;
  }
  EXPECT_GT(named, 0u);                 // the batch read at the start
  // Fewer than 100 of the 199 events read after the erasure may still show a name; reading the
  // whole log at the start would give all 199.
  EXPECT_LT(named, kRelations / 2u);    // not the log
}

}  // namespace
}  // namespace tarnivel
