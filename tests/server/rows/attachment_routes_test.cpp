// The attachment routes end to end over HTTPS, with the rows tests' small release: the
// owner reads every table, staff reads settings but not attachment, bookkeeper reads
// nothing, and practitioner has no rights at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/sha256.h"
#include "engine/db/attachments.h"
#include "engine/db/engine.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "server/http/hostile_client.h"
#include "server/http/https_test_support.h"
#include "server/http/router.h"
#include "server/rows/rows_routes_test_support.h"
#include "server/state/request_records.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "types/hex.h"

namespace tarnivel::attachment_routes_test {
namespace {

using namespace https_test;
using rows_route_test::RoutesServer;

// This is 32 MiB. The expected JSON bodies below spell the same number out as 33554432, so a
// change here has to be made there too.
constexpr std::size_t kLimit = 33554432;
constexpr std::string_view kNoType = "content-type:";  // curl then sends no content-type

// Bytes that are not all alike, NUL and 0xFF among them.
std::string sample_bytes(std::size_t size, unsigned seed) {
  // The bytes depend on size and seed alone, so a test can make the same content again instead of
  // keeping it, and different seeds give files with different digests. Each byte is the top eight
  // bits of the generator's state, since the low bits of such a multiply-and-add sequence repeat
  // after a short period.
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// The digest of the file as the system's own sha256sum computes it.
std::string sha256sum(const std::string& path) {
  // The expected digest comes from a separate program, so an error in the server's own hashing
  // cannot cancel itself out in the comparison. Only the 64 hex digits are read, not the file name
  // that follows them; if the command cannot run the result is shorter than 64, which callers can
  // check.
  FILE* pipe = ::popen(("sha256sum " + shell_quote(path)).c_str(), "r");
  if (pipe == nullptr) return "";
  char line[65] = {};
  std::size_t n = std::fread(line, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(line, n);
}

// A directory that cannot be listed looks the same as an empty one. The tests compare the result
// with sorted lists, so they rely on the names coming back in order.
std::vector<std::string> names_in(const std::string& dir) {
  return list_directory(dir).value_or(std::vector<std::string>{});
}

// The system clock (the engines' and the sessions') fixed this far ahead of now while it
// lives: files in pending then are that much older.
class ClockAhead {
 public:
  // The time is computed once, so the clock stands still at that moment instead of running on
  // ahead. The destructor goes back to the real clock, not to an earlier fixed one, so two of
  // these must not be nested.
  explicit ClockAhead(std::int64_t micros) { fix_system_clock(system_now_micros() + micros); }
  ~ClockAhead() { fix_system_clock(std::nullopt); }
  ClockAhead(const ClockAhead&) = delete;
  ClockAhead& operator=(const ClockAhead&) = delete;
};

// The order of the members matters: live is built from the state of routes, and engine is read
// from it as well, so routes must come first and is destroyed last. The constructor's body runs
// after all of them, when the server is already set up, and only then makes the sessions.
struct AttachmentServer {
  AttachmentServer() {
    routes.session(std::nullopt, true);  // an active administrator: past the enrolment gate
    owner = routes.session("owner");
  }

  // Posts with the owner's token to administration 1. The content comes either from body, held in
  // memory, or from body_file, a path curl reads itself; callers give one and leave the other
  // empty.
  Reply upload(std::optional<std::string> body, std::vector<std::string> headers, Protocol protocol = Protocol::Http1,
               std::optional<std::string> body_file = std::nullopt) {
    return send(live.port(), Request{"POST", "/a/1/attachments", std::move(body), std::move(body_file), owner,
                                     std::move(headers), protocol});
  }
  // Uploads the bytes and answers their hash.
  std::string stored(const std::string& bytes) {
    Reply reply = upload(bytes, {"content-type: application/pdf"});
    EXPECT_EQ(reply.status, 201) << reply.body;
    return std::string(reply.json().as_object().at("hash").as_string());
  }
  Reply download(std::string_view hash, const std::string& token, Protocol protocol = Protocol::Http1) {
    return get(live.port(), "/a/1/attachments/" + std::string(hash), token, protocol);
  }
  // Adds the row that names an uploaded file, which is what turns a pending file into a committed
  // one. The size cell is 1 whatever the file's real length, so no test may expect the row's size
  // to match the bytes.
  void attachment_row(const std::string& hash, std::string_view name, std::string_view media_type) {
    boost::json::object cells;
    cells["hash"] = hash;
    cells["name"] = name;
    cells["size"] = 1;
    cells["media_type"] = media_type;
    routes.add("attachment", boost::json::serialize(cells));
  }

  RoutesServer routes;
  LiveServer live{routes.state()};
  // The engine behind the /a/1/ paths, shared with the running server. Through it the tests look
  // into the pending folder and change its limits without going over HTTP.
  std::shared_ptr<Engine> engine = read_administrations(*routes.state(), 1);
  std::string owner;
};

// Covers both sides of the limit: a file of exactly 33554432 bytes is stored, one of 33554433 is
// refused however its length is made known. The rest checks the empty file, the wrong method and
// callers without access.
TEST(AttachmentUpload, AnswersTheFilesDigestUpToTheLimitAndRefusesBeyond) {
  AttachmentServer server;
  std::string dir = make_test_dir("upload");
  std::string exact = dir + "/exact", over = dir + "/over";
  ASSERT_TRUE(write_file_durably(exact, sample_bytes(kLimit, 1)));
  ASSERT_TRUE(write_file_durably(over, sample_bytes(kLimit + 1, 2)));

  // Neither a content type nor a name is sent, so the answer must carry the defaults "attachment"
  // and "application/octet-stream".
  Reply stored = server.upload(std::nullopt, {std::string(kNoType)}, Protocol::Http1, exact);
  ASSERT_EQ(stored.status, 201) << stored.body;
  std::string hash = sha256sum(exact);
  // Stops here if sha256sum gave no full digest; otherwise the later comparisons would fail for a
  // reason that has nothing to do with the server.
  ASSERT_EQ(hash.size(), 64u);
  EXPECT_EQ(stored.body, R"({"hash":")" + hash + R"(","name":"attachment","size":33554432,)" +
                             R"("media_type":"application/octet-stream"})");
  EXPECT_EQ(stored.header("content-type"), "application/json");
  EXPECT_EQ(read_file(join_path(server.engine->pending_dir, hash)).value_or(""), sample_bytes(kLimit, 1));
  EXPECT_FALSE(attachment_exists(*server.engine, hash)) << "no row names it yet";

  const std::string refused = R"({"code":"size","params":{"limit":33554432},"column":null})";
  struct Refusal {
    const char* what;
    Protocol protocol;
    std::vector<std::string> headers;
    std::optional<std::string> body;
    std::optional<std::string> file;
  };
  // The cases differ in how the server learns of the size. A declared length can be refused on the
  // head, while the chunked body has to be counted as it comes in. The last case declares 33554433
  // bytes but sends the five of "short", so its 413 can only come from the declared length.
  const Refusal refusals[] = {
      {"declared by HTTP/1.1", Protocol::Http1, {std::string(kNoType)}, std::nullopt, over},
      {"declared by HTTP/2", Protocol::Http2, {std::string(kNoType)}, std::nullopt, over},
      {"chunked, no length declared", Protocol::Http1, {std::string(kNoType), "transfer-encoding: chunked"},
       std::nullopt, over},
      {"a longer length declared than sent", Protocol::Http1, {std::string(kNoType), "content-length: 33554433"},
       "short", std::nullopt},
  };
  for (const Refusal& r : refusals) {
    Reply reply = server.upload(r.body, r.headers, r.protocol, r.file);
    EXPECT_EQ(reply.status, 413) << r.what;
    EXPECT_EQ(reply.body, refused) << r.what;
  }
  EXPECT_EQ(names_in(server.engine->pending_dir), std::vector<std::string>{hash}) << "nothing else stored";

  // An empty body is a valid file and not a missing one: it is stored with size 0 under the digest
  // of no bytes, which is what /dev/null hashes to.
  Reply empty = server.upload("", {std::string(kNoType)}, Protocol::Http2);
  ASSERT_EQ(empty.status, 201) << empty.body;
  EXPECT_EQ(empty.json().as_object().at("hash").as_string(), sha256sum("/dev/null"));
  EXPECT_EQ(empty.json().as_object().at("size").as_int64(), 0);

  EXPECT_EQ(get(server.live.port(), "/a/1/attachments", server.owner).status, 405);
  Reply anonymous = send(server.live.port(), Request{"POST", "/a/1/attachments", "x", std::nullopt, std::nullopt, {}});
  EXPECT_EQ(anonymous.code(), "session");
  // This session is valid but has no role, and is told "missing", as if the administration did not
  // exist. A request without any session gets "session" instead.
  std::string stranger = server.routes.session(std::nullopt);
  EXPECT_EQ(send(server.live.port(), Request{"POST", "/a/1/attachments", "x", std::nullopt, stranger, {}}).code(),
            "missing");
  std::filesystem::remove_all(dir);
}

// An upload larger than the transport's buffer goes to pending as it arrives: the same
// answer and file as one held whole, while the body shares held no more than the buffer.
TEST(AttachmentUpload, ALargeUploadIsStoredAsItArrivesWithinTheBuffer) {
  AttachmentServer server;
  std::string dir = make_test_dir("upload-streamed");
  struct Case {
    const char* what;
    Protocol protocol;
    std::size_t size;
    std::vector<std::string> headers;
  };
  // The first and fourth cases pass the buffer by a single byte, the smallest body that cannot be
  // held whole. The added 7 and 11 bytes keep the larger sizes from being a round multiple of a
  // block, so the last piece written is a partial one.
  const Case cases[] = {
      {"HTTP/1.1, a little over the buffer", Protocol::Http1, kStreamedBodyBuffer + 1, {}},
      {"HTTP/1.1, 3 MiB", Protocol::Http1, 3u << 20, {}},
      {"HTTP/1.1 chunked, 3 MiB", Protocol::Http1, (3u << 20) + 7, {"transfer-encoding: chunked"}},
      {"HTTP/2, a little over the buffer", Protocol::Http2, kStreamedBodyBuffer + 1, {}},
      {"HTTP/2, 3 MiB", Protocol::Http2, (3u << 20) + 11, {}},
  };
  std::vector<std::string> hashes;
  unsigned seed = 10;
  for (const Case& c : cases) {
    // Each case takes a new seed, from 11 on, and so its own digest. Equal content would end up
    // under one name, and the comparison of the folder with the five hashes below would fail.
    const std::string bytes = sample_bytes(c.size, ++seed);
    const std::string path = dir + "/" + std::to_string(seed);
    ASSERT_TRUE(write_file_durably(path, bytes));
    std::vector<std::string> headers = c.headers;
    headers.push_back("content-type: application/pdf");
    headers.push_back("tarnivel-name: big.pdf");
    Reply reply = server.upload(std::nullopt, headers, c.protocol, path);
    ASSERT_EQ(reply.status, 201) << c.what << ": " << reply.body;
    const std::string hash = sha256sum(path);
    EXPECT_EQ(reply.body, R"({"hash":")" + hash + R"(","name":"big.pdf","size":)" + std::to_string(c.size) +
                              R"(,"media_type":"application/pdf"})")
        << c.what;
    EXPECT_EQ(read_file(join_path(server.engine->pending_dir, hash)).value_or(""), bytes) << c.what;
    hashes.push_back(hash);
    // The peak covers the whole life of the server so far, so it also catches a moment during the
    // upload when more was held, which a reading taken after the answer would miss.
    EXPECT_LE(server.live.use().signed_in_peak, kStreamedBodyBuffer) << c.what;
  }
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(names_in(server.engine->pending_dir), hashes) << "no temporary file left";

  // A refused media type stores nothing of what went to pending.
  const std::string path = dir + "/refused";
  ASSERT_TRUE(write_file_durably(path, sample_bytes(1u << 20, 3)));
  Reply refused = server.upload(std::nullopt, {"content-type: Not A Type"}, Protocol::Http2, path);
  EXPECT_EQ(refused.status, 400) << refused.body;
  // The five files of the earlier cases are still there and nothing was added, neither a finished
  // file nor a temporary one.
  EXPECT_EQ(names_in(server.engine->pending_dir), hashes);
  std::filesystem::remove_all(dir);
}

// An upload cut off part way (the client goes) leaves nothing in pending.
TEST(AttachmentUpload, ACutOffUploadLeavesNoFile) {
  AttachmentServer server;
  struct Case {
    const char* what;
    hostile::Kind kind;
    std::size_t sent;
  };
  const Case cases[] = {
      {"HTTP/1.1", hostile::Kind::Http1, 1u << 20},
      {"HTTP/2", hostile::Kind::Http2, 16000},
  };
  for (const Case& c : cases) {
    hostile::Attack attack;
    attack.kind = c.kind;
    attack.path = "/a/1/attachments";
    attack.token = server.owner;
    // The head announces 4 MiB but at most 1 MiB is ever sent, so the upload stays unfinished
    // until the client goes.
    attack.length = 4u << 20;
    attack.sent = c.sent;
    // Tells whether the server has written what it can be expected to have written by now. Up to a
    // buffer's worth of the sent bytes may still be in memory, so the file only has to reach
    // c.sent less the buffer; where the buffer is at least c.sent, a temporary file of any size is
    // enough.
    auto part_written = [&] {
      for (const std::string& name : names_in(server.engine->pending_dir)) {
        // The file may vanish between the listing and the size call. With an error code that only
        // means it is skipped; the other overload would throw out of the test.
        std::error_code failed;
        auto size = std::filesystem::file_size(join_path(server.engine->pending_dir, name), failed);
        if (name.ends_with(".part") && !failed && size + kStreamedBodyBuffer >= c.sent) return true;
      }
      return false;
    };
    {
      hostile::Crowd crowd(hostile::Target{server.live.port(), "127.0.0.1", ""}, attack, 1);
      crowd.wait_started(std::chrono::seconds(5));
      // Waits up to five seconds (500 times 10 ms) for the temporary file. Without seeing it
      // first, the empty folder at the end would prove nothing, as the upload might never have
      // begun to write.
      for (int i = 0; i < 500 && !part_written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(part_written()) << c.what << ": the upload's temporary file";
      EXPECT_LE(server.live.use().signed_in_bytes, kStreamedBodyBuffer) << c.what;
      crowd.stop();
    }
    // The server notices the lost connection in its own time, so the removal is waited for as
    // well, again for at most five seconds.
    for (int i = 0; i < 500 && !names_in(server.engine->pending_dir).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(names_in(server.engine->pending_dir), std::vector<std::string>{}) << c.what;
  }
}

// An upload whose body comes through a pipe as the test writes it: curl sends the head
// at once and the body as it comes, without a length.
class HeldUpload {
 public:
  // Starts curl on a thread of its own, reading its body from the named pipe, and returns once the
  // write end is open. The thread writes to this object through this, which is why the class can
  // be neither copied nor moved.
  HeldUpload(std::uint16_t port, const std::string& pipe, std::string token, Protocol protocol) {
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
    Request request{"POST", "/a/1/attachments", std::nullopt, pipe, std::move(token), {"content-type: text/plain"},
                    protocol};
    request.streamed = true;
    thread_ = std::thread([this, port, request] { reply_ = send(port, request); });
    // curl opens the pipe when it starts; until then there is no reader.
    for (int i = 0; i < 1000 && fd_ < 0; ++i) {
      // Opening a pipe for writing without blocking fails while nobody reads it, so the loop tries
      // for up to ten seconds. A blocking open would hang the test for good if curl never started.
      // Closing on exec matters because a write end inherited by another process would keep this
      // body from ever ending.
      fd_ = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // no other curl holds it open
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(fd_, 0) << "curl never opened " << pipe;
    // Back to blocking mode, so that write() waits when the pipe is full instead of failing. The
    // 600 KiB written in the pending room test is more than a pipe holds at once by default.
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  // Also runs when an ASSERT leaves the test early. The thread has to be joined before it is
  // destroyed, or the program would terminate.
  ~HeldUpload() { (void)finish(); }
  HeldUpload(const HeldUpload&) = delete;
  HeldUpload& operator=(const HeldUpload&) = delete;

  void write(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      // A write may take only part of the bytes, so the rest is offered again. On an error the
      // remainder is dropped without a failure here; the test then sees it in the server's answer.
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Ends the body and waits for the answer.
  Reply finish() {
    // Closing the write end is what ends curl's body, so it must come before the join, which would
    // otherwise wait for an answer that cannot come. A second call finds the pipe closed and the
    // thread joined and returns the same reply.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (thread_.joinable()) thread_.join();
    return reply_;
  }

 private:
  int fd_ = -1;
  std::thread thread_;
  // Written by the thread and read only after the join in finish(), so it needs no lock.
  Reply reply_;
};

// The names of the pending folder's files of uploads still being written.
std::size_t uploads_open(const std::string& pending) {
  std::size_t n = 0;
  // Both ends of the name are checked, so finished files, which are named by their hash alone, are
  // not counted.
  for (const std::string& name : names_in(pending)) n += name.starts_with("upload.") && name.ends_with(".part");
  return n;
}

TEST(AttachmentUpload, ASessionHasAtMostFourUploadsOpenAndMoreAreRefusedOnTheHead) {
  AttachmentServer server;
  // The loops, the counts and the word "fifth" below are written for four. If the limit changes,
  // this stops the build rather than letting the test check something else.
  static_assert(kUploadsPerSession == 4);
  const std::string dir = make_test_dir("upload-held");
  const std::string& pending = server.engine->pending_dir;
  std::vector<std::unique_ptr<HeldUpload>> held;
  // Even k uses HTTP/1.1 and odd k HTTP/2, so the four count together over both protocols. Each
  // sends only the start of its body and is then left open.
  for (int k = 0; k < 4; ++k) {
    held.push_back(std::make_unique<HeldUpload>(server.live.port(), dir + "/pipe" + std::to_string(k), server.owner,
                                                k % 2 ? Protocol::Http2 : Protocol::Http1));
    held.back()->write("the start of upload " + std::to_string(k) + "; ");
  }
  // The heads are handled while the test runs on, so it waits until all four have their temporary
  // files. A fifth request sent sooner could itself become one of the four.
  for (int i = 0; i < 500 && uploads_open(pending) < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(uploads_open(pending), 4u);

  // The fifth of the session is refused before its body is read; another session's is not.
  for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    Reply refused = server.upload("a fifth", {"content-type: text/plain"}, protocol);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, R"({"code":"pace","params":{},"column":null})");
  }
  // This session has the same role as the one that is full, so its 201 shows that the count is
  // kept for each session and not for the role or the administration.
  Reply other = send(server.live.port(), Request{"POST", "/a/1/attachments", "another session's", std::nullopt,
                                                 server.routes.session("owner"), {}});
  EXPECT_EQ(other.status, 201) << other.body;
  EXPECT_EQ(uploads_open(pending), 4u);

  // The four complete, and the session may upload again.
  for (int k = 0; k < 4; ++k) {
    // The body arrives in two pieces with other requests in between, and the digest and the stored
    // file must cover both.
    held[k]->write("and its end.");
    Reply reply = held[k]->finish();
    const std::string bytes = "the start of upload " + std::to_string(k) + "; and its end.";
    ASSERT_EQ(reply.status, 201) << k << ": " << reply.body;
    EXPECT_EQ(reply.json().as_object().at("hash").as_string(), to_hex(sha256(bytes))) << k;
    EXPECT_EQ(read_file(join_path(pending, to_hex(sha256(bytes)))).value_or(""), bytes) << k;
  }
  EXPECT_EQ(uploads_open(pending), 0u);
  EXPECT_EQ(server.upload("once they are done", {"content-type: text/plain"}).status, 201);
  std::filesystem::remove_all(dir);
}

// Files in pending that no row names, with what open uploads took, stay within the room;
// a commit naming a file, or the purge, gives its bytes back.
TEST(AttachmentUpload, WhatNoRowNamesStaysWithinThePendingRoom) {
  AttachmentServer server;
  const std::string dir = make_test_dir("upload-room");
  const std::string& pending = server.engine->pending_dir;
  // The room is 1048576 bytes and a file 614400, so one fits and two, at 1228800, do not. After
  // the first, 434176 bytes are left.
  constexpr std::uint64_t kRoom = 1 << 20, kFile = 600 << 10;
  server.engine->pending_space.limit = kRoom;
  const std::string first = server.stored(sample_bytes(kFile, 1));
  EXPECT_EQ(pending_bytes(*server.engine), kFile);

  const std::string over = dir + "/over";
  ASSERT_TRUE(write_file_durably(over, sample_bytes(kFile, 2)));
  // The limit told to the caller is what the room still has, 434176 here, and not the 32 MiB that
  // holds for a single file.
  const std::string refused =
      R"({"code":"size","params":{"limit":)" + std::to_string(kRoom - kFile) + R"(},"column":null})";
  struct Case {
    const char* what;
    Protocol protocol;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {"length announced, HTTP/1.1", Protocol::Http1, {}},
      {"length announced, HTTP/2", Protocol::Http2, {}},
      {"chunked, cut off as it passes the room", Protocol::Http1, {"transfer-encoding: chunked"}},
  };
  for (const Case& c : cases) {
    Reply reply = server.upload(std::nullopt, c.headers, c.protocol, over);
    EXPECT_EQ(reply.status, 413) << c.what;
    EXPECT_EQ(reply.body, refused) << c.what;
    EXPECT_EQ(names_in(pending), std::vector<std::string>{first}) << c.what << ": no part file left";
    // Whatever the refused upload had taken of the room must be given back, including the bytes
    // the chunked one had already written; otherwise each refusal would shrink the room for good.
    EXPECT_EQ(pending_bytes(*server.engine), kFile) << c.what;
  }
  {
    // With neither a length nor chunked framing on HTTP/2, the server can only find out by
    // counting what arrives.
    HeldUpload unannounced(server.live.port(), dir + "/pipe", server.owner, Protocol::Http2);
    unannounced.write(sample_bytes(kFile, 2));
    Reply reply = unannounced.finish();
    EXPECT_EQ(reply.status, 413) << "HTTP/2 without a length";
    EXPECT_EQ(reply.body, refused);
    EXPECT_EQ(names_in(pending), std::vector<std::string>{first});
    EXPECT_EQ(pending_bytes(*server.engine), kFile);
  }

  // A commit naming the file moves it out of pending, and its bytes off the count.
  server.attachment_row(first, "first.pdf", "application/pdf");
  EXPECT_EQ(pending_bytes(*server.engine), 0u);
  // The same bytes that were refused above are now accepted, since the commit emptied the room.
  const std::string second = server.stored(read_file(over).value_or(""));
  EXPECT_EQ(pending_bytes(*server.engine), kFile);
  // The purge gives back what it deletes, once the file has waited more than an hour.
  {
    ClockAhead later(2 * kPendingMaxAge);
    // The waiting file is now past its age, but its bytes still count until the purge deletes it.
    // This refusal must therefore come before the purge, and the same upload succeeds right after
    // it.
    EXPECT_EQ(server.upload(sample_bytes(kFile, 3), {"content-type: text/plain"}).status, 413);
    purge_stale_pending(*server.engine, kPendingMaxAge);
    EXPECT_EQ(pending_bytes(*server.engine), 0u);
    EXPECT_EQ(server.upload(sample_bytes(kFile, 3), {"content-type: text/plain"}).status, 201);
  }
  std::filesystem::remove_all(dir);
}

// One account's uploads that no row names yet hold at most its share of the pending
// room, in bytes and in files: past it the account is refused 413 "size" (what it may
// still upload as the limit, or its share when nothing is left), on the head for an
// announced length and else as the body arrives, while the administration's other
// accounts upload on. A commit naming its file gives the share back.
TEST(AttachmentUpload, OneAccountCannotTakeThePendingRoomFromTheOthers) {
  AttachmentServer server;
  const std::string dir = make_test_dir("upload-share");
  PendingSpace& space = server.engine->pending_space;
  // A share is 102400 bytes and a large file 61440, leaving 40960. The whole room is two shares,
  // 204800 bytes.
  constexpr std::uint64_t kShare = 100 << 10, kFile = 60 << 10;
  space.limit = 2 * kShare;
  space.caller_bytes = kShare;
  space.caller_files = 2;
  const std::string staff = server.routes.session("staff");
  auto refused = [](std::uint64_t limit) {
    return R"({"code":"size","params":{"limit":)" + std::to_string(limit) + R"(},"column":null})";
  };
  struct Case {
    const char* what;
    const std::string* token;
    std::size_t size;
    std::vector<std::string> headers;
    Protocol protocol;
    int status;
    std::uint64_t limit;  // of a 413
  };
  // The cases run in order and build on each other. Staff gets 60 KiB in, is refused another 60,
  // then adds 30, which makes 90 KiB in two files. One more byte would fit the bytes but not the
  // two files, so the limit told is the full share. With the owner's 60 and 30 KiB the total is
  // 180 of 200 KiB, so no refusal here comes from the room itself.
  const Case cases[] = {
      {"staff's first file", &staff, kFile, {}, Protocol::Http1, 201, 0},
      {"past the share, announced", &staff, kFile, {}, Protocol::Http1, 413, kShare - kFile},
      {"past the share, announced over HTTP/2", &staff, kFile, {}, Protocol::Http2, 413, kShare - kFile},
      {"past the share as it arrives", &staff, kFile, {"transfer-encoding: chunked"}, Protocol::Http1, 413,
       kShare - kFile},
      {"another account's upload", &server.owner, kFile, {}, Protocol::Http2, 201, 0},
      {"staff's second file, within the share", &staff, 30 << 10, {}, Protocol::Http1, 201, 0},
      {"past the files of the share", &staff, 1, {}, Protocol::Http1, 413, kShare},
      {"the other account again", &server.owner, 30 << 10, {"transfer-encoding: chunked"}, Protocol::Http1, 201, 0},
  };
  std::vector<std::string> kept;
  unsigned seed = 20;
  for (const Case& c : cases) {
    // A new seed for each case keeps the contents apart, so each accepted upload is a file of its
    // own in the folder.
    const std::string path = dir + "/" + std::to_string(++seed);
    ASSERT_TRUE(write_file_durably(path, sample_bytes(c.size, seed)));
    Reply reply = send(server.live.port(), Request{"POST", "/a/1/attachments", std::nullopt, path, *c.token,
                                                   c.headers, c.protocol});
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    if (c.status == 413) {
      EXPECT_EQ(reply.body, refused(c.limit)) << c.what;
    }
    if (reply.status == 201) kept.push_back(std::string(reply.json().as_object().at("hash").as_string()));
  }
  std::vector<std::string> sorted = kept;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names_in(server.engine->pending_dir), sorted) << "nothing of the refused uploads is left";
  ASSERT_EQ(kept.size(), 4u);

  // The first hash kept is staff's 60 KiB file. Once a row names it, staff holds one pending file
  // of 30 KiB, and both the count and the bytes allow another.
  server.attachment_row(kept[0], "first.pdf", "application/pdf");
  Reply again = send(server.live.port(), Request{"POST", "/a/1/attachments", "once a row names one", std::nullopt,
                                                 staff, {}});
  EXPECT_EQ(again.status, 201) << again.body;
  std::filesystem::remove_all(dir);
}

// An upload is one request of its session's pace, as any other: let through on its head,
// it is counted by its handler; refused there, it is counted there.
TEST(AttachmentUpload, AnUploadCountsOnceAgainstItsSessionsPace) {
  AttachmentServer server;
  const std::shared_ptr<RequestRecords>& records = request_records(*server.routes.state());
  records->set_test_clock(now_micros());  // every request in one second
  // Exactly as many as the six requests below. If an upload counted twice, one of the six would
  // already get 429; if one did not count, the seventh would get through.
  records->limits.lock()->pace.set_limit(6);
  const char* const paths[] = {"/a/1/attachments", "/a/9/attachments", "/a/1/attachments",
                               "/a/1/attachments", "/a/9/attachments", "/a/1/attachments"};
  int k = 0;
  for (const char* path : paths) {
    Reply reply = send(server.live.port(),
                       Request{"POST", path, "upload " + std::to_string(++k), std::nullopt, server.owner, {}});
    // Administration 9 answers 404, and those two requests still use up the pace.
    EXPECT_EQ(reply.status, std::string_view(path) == "/a/1/attachments" ? 201 : 404) << k << ": " << reply.body;
  }
  Reply paced = server.upload("the seventh request", {});
  EXPECT_EQ(paced.status, 429);
  EXPECT_EQ(paced.code(), "pace");
  records->clear_test_clock();
}

TEST(AttachmentUpload, TakesMediaTypeAndNameFromTheHeaders) {
  AttachmentServer server;
  struct Case {
    std::vector<std::string> headers;
    std::string name;
    std::string media_type;
  };
  // In turn: both headers absent give the defaults; the type is put in lower case and loses its
  // parameters, while %20 in the name becomes a space; a name of spaces only falls back to the
  // default; spaces around other text are kept; and the byte FF, which is not valid UTF-8, becomes
  // the replacement character U+FFFD.
  const Case cases[] = {
      {{std::string(kNoType)}, "attachment", "application/octet-stream"},
      {{"content-type: IMAGE/PNG; q=1", "tarnivel-name: Factuur%2012.pdf"}, "Factuur 12.pdf", "image/png"},
      {{"content-type: text/plain", "tarnivel-name: %20%20"}, "attachment", "text/plain"},
      {{"content-type: text/plain", "tarnivel-name: %20x%20"}, " x ", "text/plain"},
      {{"content-type: text/plain", "tarnivel-name: %FF"}, "\xEF\xBF\xBD", "text/plain"},
  };
  for (const Case& c : cases) {
    // All cases send the same content, so uploading a file that is already pending must succeed
    // again, with the name and type of the new request.
    Reply reply = server.upload("same bytes", c.headers, Protocol::Http2);
    ASSERT_EQ(reply.status, 201) << reply.body;
    // The parsed value is kept in a variable because body refers into it; taking the reference
    // from a temporary would leave it dangling.
    boost::json::value json = reply.json();
    const boost::json::object& body = json.as_object();
    EXPECT_EQ(body.at("name").as_string(), c.name) << c.headers.back();
    EXPECT_EQ(body.at("media_type").as_string(), c.media_type) << c.headers.front();
  }
  // A content type that is sent but empty is refused, unlike one that is absent, which gets the
  // default.
  for (const char* header : {"content-type;", "content-type: png"}) {  // "name;": sent empty
    Reply reply = server.upload("bytes", {header});
    EXPECT_EQ(reply.status, 400) << header;
    EXPECT_EQ(reply.body, R"({"code":"invalid","params":{"why":"not a MediaType"},"column":"media_type"})") << header;
  }
}

// Uploading asks only for some role in the administration, even one without any rights such as
// practitioner. Reading the file back is a separate question, settled by the rows that name it.
TEST(AttachmentUpload, EveryRoleMayUpload) {
  AttachmentServer server;
  for (const char* role : {"staff", "bookkeeper", "practitioner"}) {
    Reply reply = send(server.live.port(), Request{"POST", "/a/1/attachments", "by any role", std::nullopt,
                                                   server.routes.session(role), {}});
    EXPECT_EQ(reply.status, 201) << role << ": " << reply.body;
  }
}

TEST(AttachmentUpload, AFailedStoreAnswersUnknownWithoutItsCause) {
  AttachmentServer server;
  const std::string& pending = server.engine->pending_dir;
  // A file where the pending directory belongs: the store cannot create its file.
  ASSERT_EQ(std::rename(pending.c_str(), (pending + ".away").c_str()), 0);
  // The real folder has been renamed out of the way, and is put back at the end, while the server
  // still runs.
  ASSERT_TRUE(write_file_durably(pending, "in the way"));
  Reply reply = server.upload("bytes", {"content-type: text/plain"});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"code":"unknown","params":{},"column":null})");
  std::filesystem::remove(pending);
  ASSERT_EQ(std::rename((pending + ".away").c_str(), pending.c_str()), 0);
}

TEST(AttachmentUpload, PurgesPendingFilesOlderThanAnHour) {
  AttachmentServer server;
  const std::string& pending = server.engine->pending_dir;
  // Stores a file through the engine directly, without a request, and sets its modification time
  // back, as that is what its age is judged by. It answers the file's name.
  auto pending_file = [&](const std::string& bytes, long age_seconds) {
    auto digest = write_pending_attachment(*server.engine, bytes);
    EXPECT_TRUE(digest);
    std::string name = to_hex(*digest);
    timeval now;
    ::gettimeofday(&now, nullptr);
    timeval times[2] = {{now.tv_sec - age_seconds, 0}, {now.tv_sec - age_seconds, 0}};
    EXPECT_EQ(::utimes(join_path(pending, name).c_str(), times), 0);
    return name;
  };
  // The ages are 3660 and 3540 seconds, a minute on either side of the hour, so a slow run does
  // not change the outcome.
  std::string old = pending_file("older than an hour", 3600 + 60);
  std::string young = pending_file("younger than an hour", 3600 - 60);
  // What an interrupted write leaves behind must go too. Its time is set to one second after the
  // epoch, far older than any limit.
  std::string old_part = old + ".3.part";
  ASSERT_TRUE(write_file_durably(join_path(pending, old_part), "cut off"));
  timeval back[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimes(join_path(pending, old_part).c_str(), back), 0);

  // Nothing here calls the purge: the upload itself sets it off. The new file and the young one
  // must be all that is left.
  std::string fresh = server.stored("fresh");
  std::vector<std::string> left = names_in(pending);
  std::vector<std::string> expected = {fresh, young};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST(AttachmentDownload, ServesACommittedFileWithTheRowsNameAndType) {
  AttachmentServer server;
  const std::string bytes = sample_bytes(100000, 3);
  std::string hash = server.stored(bytes);
  EXPECT_EQ(server.download(hash, server.owner).code(), "missing") << "pending: no row names it";

  // The literal is split after \x9F because the e that follows is a hex digit and would be read as
  // part of the escape.
  server.attachment_row(hash, "Gr\xC3\xB6\xC3\x9F" "e \"1\"\\2.pdf", "application/pdf");
  for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    Reply reply = server.download(hash, server.owner, protocol);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Compared inside EXPECT_TRUE so that a failure does not print 100000 bytes of binary data.
    EXPECT_TRUE(reply.body == bytes);
    EXPECT_EQ(reply.header("content-type"), "application/pdf");
    // The name goes out twice. The plain form has one underscore for each character that is not
    // ASCII, and for each quote and backslash, so ö and ß become two underscores although they are
    // four bytes. The second form carries the exact name as percent-encoded UTF-8.
    EXPECT_EQ(reply.header("content-disposition"),
              "attachment; filename=\"Gr__e _1__2.pdf\"; filename*=UTF-8''Gr%C3%B6%C3%9Fe%20%221%22%5C2.pdf");
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
  }

  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // A hash made of digits alone would be the same in upper case, and the first wrong name below
  // would then be the right one.
  ASSERT_NE(upper, hash);
  // Only the exact 64 lower-case digits name a file. Upper case, 63 digits, 65 digits and an
  // encoded path leading out of the folder all get the same answer as a file that does not exist.
  for (const std::string& wrong : {upper, hash.substr(1), hash + "0", std::string("..%2F..%2Fserver")}) {
    Reply reply = server.download(wrong, server.owner);
    EXPECT_EQ(reply.status, 404) << wrong;
    EXPECT_EQ(reply.body, R"({"code":"missing","params":{},"column":null})") << wrong;
  }

  // A row may name a file that was never stored, or whose pending file was purged.
  std::string never = std::string(64, 'a');
  server.attachment_row(never, "gone.pdf", "application/pdf");
  EXPECT_EQ(server.download(never, server.owner).code(), "missing");

  EXPECT_EQ(server.download(hash, "NO-SUCH-TOKEN").code(), "session");
  EXPECT_EQ(server.download(hash, server.routes.session(std::nullopt)).code(), "missing");
}

// A file whose bytes no longer match its name (a disk that lost part of it) is damage:
// never served as the file, and told to the operator.
TEST(AttachmentDownload, AFileThatDoesNotMatchItsNameIsNotServed) {
  AttachmentServer server;
  const std::string bytes = sample_bytes(10000, 5);
  const std::string hash = server.stored(bytes);
  server.attachment_row(hash, "a.pdf", "application/pdf");
  ASSERT_EQ(server.download(hash, server.owner).status, 200);
  std::string torn = bytes;
  // Zeroes 512 bytes in the middle and keeps the length at 10000, so a check of the size alone
  // would not notice; the content has to be hashed.
  std::fill(torn.begin() + 4096, torn.begin() + 4608, '\0');
  // Written to attachments_dir and not to pending, because the row added above has moved the file
  // there.
  ASSERT_TRUE(write_file_durably(join_path(server.engine->attachments_dir, hash), torn));
  // Capturing works because the server runs in this same process. It has to start before the
  // request and be read after the answer, when the message has been written.
  testing::internal::CaptureStderr();
  Reply reply = server.download(hash, server.owner);
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"code":"unknown","params":{},"column":null})");
  // The cause, with the administration and the hash, goes to standard error only; the caller just
  // gets "unknown".
  EXPECT_NE(told.find("administration 1: the attachment " + hash + " is damaged: its bytes do not match its name"),
            std::string::npos)
      << told;
}

// A file can be read by whoever may read a row that names it. One file is named by an attachment
// row and the other by the settings' logo, and each role is tried on both.
TEST(AttachmentDownload, FollowsTheCallersReadRights) {
  AttachmentServer server;
  const std::string listed = "named by an attachment row", logo = "named by the settings";
  std::string listed_hash = server.stored(listed);
  server.attachment_row(listed_hash, "a.pdf", "application/pdf");
  std::string logo_hash = server.stored(logo);
  server.routes.add("settings", R"({"logo": ")" + logo_hash + R"("})");

  struct Case {
    const char* role;
    std::optional<std::string> listed_name;  // none: 404
    bool logo_served;
  };
  const Case cases[] = {
      {"owner", "a.pdf", true},
      {"staff", std::nullopt, true},      // reads settings, not attachment
      {"bookkeeper", std::nullopt, false},  // reads nothing
      {"practitioner", std::nullopt, false},  // a role the rights do not know
  };
  for (const Case& c : cases) {
    std::string token = server.routes.session(c.role);
    Reply first = server.download(listed_hash, token);
    if (c.listed_name) {
      EXPECT_EQ(first.status, 200) << c.role;
      // The name is plain ASCII without special characters, so both forms of it are the same.
      EXPECT_EQ(first.header("content-disposition"),
                "attachment; filename=\"" + *c.listed_name + "\"; filename*=UTF-8''" + *c.listed_name);
    } else {
      EXPECT_EQ(first.code(), "missing") << c.role;
    }
    Reply second = server.download(logo_hash, token, Protocol::Http2);
    if (c.logo_served) {
      ASSERT_EQ(second.status, 200) << c.role << ": " << second.body;
      EXPECT_EQ(second.body, logo);
      // No attachment row names the logo, so there is no name or type to give, not even for the
      // owner: the file is served under its hash with the general binary type.
      EXPECT_EQ(second.header("content-type"), "application/octet-stream");
      EXPECT_EQ(second.header("content-disposition"),
                "attachment; filename=\"" + logo_hash + "\"; filename*=UTF-8''" + logo_hash);
    } else {
      EXPECT_EQ(second.code(), "missing") << c.role;
    }
  }
}

}  // namespace
}  // namespace tarnivel
