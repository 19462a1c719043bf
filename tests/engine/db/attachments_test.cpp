#include "engine/db/attachments.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "engine/db/engine_test_support.h"
#include "platform/simulated_disk.h"
#include "crypto/sha256.h"
#include "types/hex.h"

namespace tarnivel::attachments_test {
namespace {

using namespace engine_test;

struct Attachments : ::testing::Test {
  ScratchDir dir;
  std::shared_ptr<Engine> engine = open_ok(dir.path);

  std::string pending(const std::string& name) const { return dir / "attachments/pending/" + name; }
  std::string placed(const std::string& name) const { return dir / "attachments/" + name; }

  std::string store(std::string_view bytes) {
    auto digest = write_pending_attachment(*engine, bytes);
    EXPECT_TRUE(digest);
    return digest ? to_hex(*digest) : std::string();
  }
  // Commits an invoice whose "file" column names the hash.
  void name_in_a_row(const std::string& hash) {
    WriteTransaction w = begin_write(*engine, client());
    add_row(w, kInvoice, invoice_values(std::nullopt, std::nullopt, 1, hash));
    ASSERT_TRUE(commit(std::move(w)));
  }
  void age(const std::string& path, std::int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(Attachments, EmptyBytesAreStoredUnderTheDigestOfNothing) {
  std::string name = store("");
  EXPECT_EQ(name, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(path_exists(pending(name)));
  EXPECT_EQ(slurp(pending(name)), "");
  EXPECT_EQ(list_directory(dir / "attachments/pending")->size(), 1u);  // no part file left
}

// An upload is answered once its bytes and its name are durable; one the disk refuses
// leaves nothing behind.
TEST_F(Attachments, AStoredFileIsDurableAndARefusedOneLeavesNoPart) {
  SimulatedDisk disk(dir.path);
  const std::string hash = store("kept");
  EXPECT_EQ(disk.cut().file("attachments/pending/" + hash), "kept");

  disk.set_room(0);
  auto refused = write_pending_attachment(*engine, std::string(10000, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errno_text(ENOSPC));
  EXPECT_EQ(list_directory(dir / "attachments/pending").value(), std::vector<std::string>{hash});
}

TEST_F(Attachments, CommitMovesTheFilesItsRowsNameAndLeavesTheOthers) {
  std::string named = store("invoice.pdf bytes");
  std::string other = store("nobody names me");
  WriteTransaction w = begin_write(*engine, client());
  auto digest = store_attachment(w, "invoice.pdf bytes");
  ASSERT_TRUE(digest);
  EXPECT_EQ(to_hex(*digest), named);
  add_row(w, kInvoice, invoice_values(std::nullopt, std::nullopt, 1, named));
  ASSERT_TRUE(commit(std::move(w)));
  EXPECT_FALSE(path_exists(pending(named)));
  EXPECT_EQ(slurp(placed(named)), "invoice.pdf bytes");
  EXPECT_TRUE(path_exists(pending(other)));
  EXPECT_EQ(attachment_exists(*engine, named), placed(named));
  EXPECT_EQ(attachment_exists(*engine, other), std::nullopt);
  EXPECT_EQ(find_attachment_file(*engine, named), placed(named));
  EXPECT_EQ(find_attachment_file(*engine, other), pending(other));

  // The same bytes again go to pending and stay there.
  EXPECT_EQ(store("invoice.pdf bytes"), named);
  EXPECT_TRUE(path_exists(pending(named)));
  EXPECT_EQ(find_attachment_file(*engine, named), placed(named));
}

TEST_F(Attachments, NamesAreCheckedBeforeTheDiskIsTouched) {
  std::string name = store("x");
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const std::string& bad : {name.substr(0, 63), name + "0", name.substr(0, 63) + "g", std::string("../") + name,
                                 std::string()}) {
    EXPECT_EQ(find_attachment_file(*engine, bad), std::nullopt) << bad;
    EXPECT_EQ(attachment_exists(*engine, bad), std::nullopt) << bad;
  }
  // Upper-case digits are a name for look-ups, but never one of a stored file.
  EXPECT_EQ(find_attachment_file(*engine, upper), std::nullopt);
  name_in_a_row(name);
  EXPECT_EQ(attachment_exists(*engine, upper), std::nullopt);
  EXPECT_EQ(attachment_exists(*engine, name), placed(name));
}

TEST_F(Attachments, PurgeDeletesPendingFilesOlderThanTheAge) {
  std::string young = store("59 minutes");
  std::string old = store("61 minutes");
  std::string future = store("from the future");
  ASSERT_TRUE(write_file_durably(pending("stray.0.part"), "half"));
  age(pending(young), 59 * 60);
  age(pending(old), 61 * 60);
  age(pending("stray.0.part"), 2 * 3600);
  age(pending(future), -3600);
  purge_stale_pending(*engine, kPendingMaxAge);
  EXPECT_TRUE(path_exists(pending(young)));
  EXPECT_FALSE(path_exists(pending(old)));
  EXPECT_FALSE(path_exists(pending("stray.0.part")));
  EXPECT_TRUE(path_exists(pending(future)));
}

TEST_F(Attachments, PurgeMovesAStalePendingFileThatACommittedRowNames) {
  // The row was committed before its file arrived.
  std::string name = to_hex(sha256("late bytes"));
  name_in_a_row(name);
  EXPECT_EQ(store("late bytes"), name);
  age(pending(name), 2 * 3600);
  purge_stale_pending(*engine, kPendingMaxAge);
  EXPECT_FALSE(path_exists(pending(name)));
  EXPECT_EQ(slurp(placed(name)), "late bytes");
}

TEST_F(Attachments, OpeningMovesPendingFilesThatCommittedRowsName) {
  std::string name = to_hex(sha256("arrived late"));
  name_in_a_row(name);
  EXPECT_EQ(store("arrived late"), name);
  engine.reset();
  engine = open_ok(dir.path);
  EXPECT_FALSE(path_exists(pending(name)));
  EXPECT_EQ(slurp(placed(name)), "arrived late");
}

// The pending bytes are a count, not a scan: each way a file enters or leaves pending
// keeps it, the purge counts the folder again, and a new opening counts what is there.
TEST_F(Attachments, PendingBytesFollowTheFilesInPendingAndBoundWhatMayBeTaken) {
  const std::string ten(10, 'a'), twenty(20, 'b'), thirty(30, 'c');
  EXPECT_EQ(pending_bytes(*engine), 0u);
  std::string a = store(ten);
  std::string b = store(twenty);
  EXPECT_EQ(store(twenty), b);  // the same bytes again replace the file
  EXPECT_EQ(pending_bytes(*engine), 30u);

  engine->pending_space.limit = 100;
  EXPECT_EQ(pending_room(*engine), 70u);
  EXPECT_FALSE(take_pending_room(*engine, 71));
  ASSERT_TRUE(take_pending_room(*engine, 70));
  EXPECT_EQ(pending_room(*engine), 0u);
  EXPECT_FALSE(take_pending_room(*engine, 1));
  give_pending_room(*engine, 70);
  EXPECT_EQ(pending_room(*engine), 70u);

  // A commit naming a file moves it, and its bytes, out of pending.
  name_in_a_row(b);
  EXPECT_EQ(pending_bytes(*engine), 10u);

  // The purge: what it deletes goes off the count, and a file that left pending behind
  // the count's back (or came into it) is counted as the folder stands.
  std::string c = store(thirty);
  age(pending(a), 2 * 3600);
  ASSERT_TRUE(write_file_durably(pending("upload.7.part"), "a crash left this"));
  ASSERT_EQ(::unlink(pending(c).c_str()), 0);
  EXPECT_EQ(pending_bytes(*engine), 40u);
  purge_stale_pending(*engine, kPendingMaxAge);
  EXPECT_EQ(pending_bytes(*engine), 0u);

  // A new opening counts the files under their hash in the folder, not parts, and
  // removes the parts: no upload writes them any more.
  std::string d = store(thirty);
  ASSERT_TRUE(write_file_durably(pending(a), ten));
  ASSERT_TRUE(write_file_durably(pending("upload.9.part"), "a crash left this"));
  ASSERT_TRUE(write_file_durably(pending(a + ".3.part"), "half"));
  engine.reset();
  engine = open_ok(dir.path);
  EXPECT_FALSE(path_exists(pending("upload.9.part")));
  EXPECT_FALSE(path_exists(pending(a + ".3.part")));
  EXPECT_TRUE(path_exists(pending(a)));
  EXPECT_EQ(pending_bytes(*engine), 40u);
  EXPECT_EQ(pending_room(*engine), kPendingBytesLimit - 40);
}

// What one caller's uploads hold of the room is bounded by its share, in bytes and in
// files, and the administration's files by their own bound; what is held goes back when
// an upload ends unstored, and a stored file's part when it leaves pending.
TEST_F(Attachments, ACallersUploadsHoldNoMoreThanItsShareAndTheFilesAreBounded) {
  PendingSpace& space = engine->pending_space;
  space.caller_bytes = 100;
  space.caller_files = 3;
  space.file_limit = 5;
  constexpr std::uint64_t kAnn = 7, kBea = 8;

  // A claim takes bytes at first and more as its body arrives, within the share.
  std::optional<PendingClaim> first = claim_pending_upload(engine, kAnn, 60);
  ASSERT_TRUE(first);
  EXPECT_FALSE(claim_pending_upload(engine, kAnn, 41)) << "past the bytes of the share";
  EXPECT_TRUE(first->grow(40));
  EXPECT_FALSE(first->grow(1));
  EXPECT_EQ(pending_limit_for(*engine, kAnn), 100u) << "nothing left: the share is told";
  EXPECT_EQ(pending_limit_for(*engine, kBea), 100u);
  first.reset();  // an upload that was not stored gives back what it held
  EXPECT_EQ(pending_holding(*engine, kAnn).bytes, 0u);
  EXPECT_EQ(pending_files(*engine), 0u);

  // A stored file counts against its uploader's share while it waits in pending.
  auto stored_by = [&](std::uint64_t caller, std::string_view bytes) {
    std::optional<PendingClaim> claim = claim_pending_upload(engine, caller, bytes.size());
    EXPECT_TRUE(claim) << caller;
    std::string name = store(bytes);
    if (claim) claim->keep(name);
    return name;
  };
  const std::string a1 = stored_by(kAnn, std::string(30, '1'));
  const std::string a2 = stored_by(kAnn, std::string(30, '2'));
  EXPECT_EQ(pending_holding(*engine, kAnn).bytes, 60u);
  EXPECT_EQ(pending_holding(*engine, kAnn).files, 2u);
  EXPECT_EQ(pending_limit_for(*engine, kAnn), 40u);
  const std::string a3 = stored_by(kAnn, "3");
  EXPECT_FALSE(claim_pending_upload(engine, kAnn, 0)) << "past the files of the share";
  EXPECT_EQ(pending_limit_for(*engine, kAnn), 100u);

  // Another caller has its own share, up to the administration's files.
  std::optional<PendingClaim> bea = claim_pending_upload(engine, kBea, 10);
  ASSERT_TRUE(bea);
  const std::string b1 = stored_by(kBea, "b1");
  EXPECT_EQ(pending_files(*engine), 5u);
  EXPECT_FALSE(claim_pending_upload(engine, kBea, 0)) << "the administration's files";
  bea.reset();
  EXPECT_TRUE(claim_pending_upload(engine, kBea, 0));

  // Files the engine stores itself are no caller's; a file committed or purged is off
  // its caller's share.
  store("generated");
  EXPECT_EQ(pending_holding(*engine, kAnn).files, 3u);
  name_in_a_row(a1);
  EXPECT_EQ(pending_holding(*engine, kAnn).bytes, 31u);
  EXPECT_EQ(pending_holding(*engine, kAnn).files, 2u);
  const std::int64_t start = engine->now();
  engine->now = [start] { return start + 2 * kPendingMaxAge; };
  purge_stale_pending(*engine, kPendingMaxAge);
  EXPECT_EQ(pending_holding(*engine, kAnn).files, 0u);
  EXPECT_EQ(pending_holding(*engine, kBea).files, 0u);
  EXPECT_EQ(pending_files(*engine), 0u);
  EXPECT_FALSE(path_exists(pending(a2)));
  EXPECT_FALSE(path_exists(pending(b1)));
}

// Between its walks through the folder the purge judges the files by the ages it keeps:
// one that finds nothing stale returns without the log lock that every commit needs, and
// one that does judges only what is stale, again as it stands. The next walk finds what
// came by other ways.
TEST_F(Attachments, ThePurgeWalksTheFolderOnlyEveryIntervalAndOtherwiseTakesWhatIsStale) {
  auto ahead = std::make_shared<std::int64_t>(0);  // the engine's clock, ahead of the files'
  engine->now = [ahead] { return system_now_micros() + *ahead; };
  constexpr std::int64_t kMinute = 60'000'000;
  *ahead = 55 * kMinute;
  const std::string first = store("an hour old when the clock is 61 minutes ahead");
  purge_stale_pending(*engine, kPendingMaxAge);  // the first purge goes through the folder
  ASSERT_TRUE(path_exists(pending(first)));

  ASSERT_TRUE(write_file_durably(pending("stray.0.part"), "half"));
  age(pending("stray.0.part"), 3 * 3600);
  {
    // Nothing is stale: the purge returns while a writer holds the log.
    std::optional log = engine->log.lock();
    auto purged = std::async(std::launch::async, [&] { purge_stale_pending(*engine, kPendingMaxAge); });
    EXPECT_EQ(purged.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    log.reset();  // a purge that waits for the log ends now
  }
  EXPECT_TRUE(path_exists(pending("stray.0.part"))) << "no walk within the interval";

  // A file whose time was renewed since it was counted is judged as it now stands.
  const std::string renewed = store("renewed");
  age(pending(renewed), -30 * 60);
  *ahead = 61 * kMinute;
  purge_stale_pending(*engine, kPendingMaxAge);
  EXPECT_FALSE(path_exists(pending(first)));
  EXPECT_TRUE(path_exists(pending(renewed)));
  EXPECT_TRUE(path_exists(pending("stray.0.part")));
  EXPECT_EQ(pending_files(*engine), 1u);

  *ahead += kPendingWalkInterval;
  purge_stale_pending(*engine, kPendingMaxAge);
  EXPECT_FALSE(path_exists(pending("stray.0.part")));
  EXPECT_TRUE(path_exists(pending(renewed)));
}

}  // namespace
}  // namespace tarnivel
