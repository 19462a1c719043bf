#include "engine/db/attachments.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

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

}  // namespace
}  // namespace tarnivel
