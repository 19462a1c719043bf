/*
 * Exercises directly, without a request over the network, the steps an attachment's bytes go
 * through: folding the media type header, reading a stored file back, bounding the open uploads,
 * and ending an upload that lost its place. Refusals are compared as whole rendered bodies, so a
 * changed code, parameter or column fails here. In the slot tests the order of calls matters,
 * since each slot opened or dropped changes what the next open answers. The last test joins the
 * parts: it moves a slot into a PendingUpload and then has another account take that slot's place.
 */
#include "server/rows/attachment_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "server/rows/rows_test_support.h"

namespace tarnivel::attachment_requests_test {
namespace {

TEST(UploadMediaType, FoldsTheHeaderOrRefusesIt) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> type;  // none: refused
  };
  // An absent header falls back to application/octet-stream, while one that is present but empty
  // or blank is refused. Parameters from the semicolon on are dropped, letters become lower case,
  // and spaces are trimmed around the type but not accepted inside it, as "text/ html" shows.
  const Case cases[] = {
      {std::nullopt, "application/octet-stream"},
      {"IMAGE/PNG", "image/png"},
      {"image/png ; q=1", "image/png"},
      {"Text/HTML; charset=utf-8", "text/html"},
      {"\t application/pdf \t", "application/pdf"},
      {"application/vnd.ms-excel+xml", "application/vnd.ms-excel+xml"},
      {"image/p\xC3\xA9ng", "application/octet-stream"},  // not header text: as if absent
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"png", std::nullopt},
      {"; charset=utf-8", std::nullopt},
      {"text/ html", std::nullopt},
      {"a/b/c", std::nullopt},
  };
  for (const Case& c : cases) {
    // A null pointer stands for no header, which keeps that case apart from an empty one.
    const std::string* header = c.header ? &*c.header : nullptr;
    auto type = upload_media_type(header);
    std::string shown = c.header ? "'" + *c.header + "'" : "(no header)";
    if (c.type) {
      ASSERT_TRUE(type) << shown << ": " << render_error_body(type.error());
      EXPECT_EQ(*type, *c.type) << shown;
    } else {
      ASSERT_FALSE(type) << shown << " gave " << *type;
      EXPECT_EQ(type.error().status, 400);
      EXPECT_EQ(render_error_body(type.error()),
                R"({"code":"invalid","params":{"why":"not a MediaType"},"column":"media_type"})")
          << shown;
    }
  }
}

TEST(ReadAttachmentFile, MissingIsNotFoundAndAnyOtherFailureIsTheServers) {
  std::string dir = rows_test::make_scratch_dir();
  std::string file = dir + "/stored";
  // The explicit length of 3 keeps the zero byte and the b after it; built from the literal alone,
  // the string would end at "a" and the test would not show that binary content survives.
  ASSERT_TRUE(write_file_durably(file, std::string("a\0b", 3)));
  auto bytes = read_attachment_file(file);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("a\0b", 3));

  auto absent = read_attachment_file(dir + "/absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(render_error_body(absent.error()), R"({"code":"missing","params":{},"column":null})");
  EXPECT_EQ(absent.error().status, 404);

  // A directory opens but cannot be read: the client learns nothing of the cause.
  auto unreadable = read_attachment_file(dir);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().status, 500);
  EXPECT_EQ(render_error_body(unreadable.error()), R"({"code":"unknown","params":{},"column":null})");

  std::filesystem::remove_all(dir);
}

// Slots per session and on the server: a refusal is 429 "pace"; a slot dropped makes room.
TEST(UploadSlots, BoundTheOpenUploadsOfASessionAndOfTheServer) {
  // Sessions 1, 2 and 3 of one account.
  constexpr std::uint64_t kAccount = 7;
  // Two places for each session and three for the whole server.
  auto slots = std::make_shared<UploadSlots>(2, 3);
  auto first = slots->open(1, kAccount);
  auto second = slots->open(1, kAccount);
  ASSERT_TRUE(first && second);
  auto third = slots->open(1, kAccount);
  ASSERT_FALSE(third);
  EXPECT_EQ(render_error_body(third.error()), R"({"code":"pace","params":{},"column":null})");
  EXPECT_EQ(third.error().status, 429);
  auto other = slots->open(2, kAccount);
  ASSERT_TRUE(other);
  // Session 3 holds nothing, so only the server's bound can refuse it: 2 of session 1 and 1 of
  // session 2 make 3. All belong to one account, so none is displaced to make room.
  EXPECT_FALSE(slots->open(3, kAccount)) << "the server's are all open";
  EXPECT_EQ(slots->open_count(), 3u);
  *first = UploadSlots::Slot();
  EXPECT_EQ(slots->open_count(), 2u);
  auto again = slots->open(3, kAccount);
  EXPECT_TRUE(again);
  // Session 1 is down to one slot after the drop, below its own bound of 2, so this refusal too
  // comes from the server's bound.
  EXPECT_FALSE(slots->open(1, kAccount)) << "the server's are all open again";
  EXPECT_EQ(slots->open_count(), 3u) << "a refusal holds nothing";
  EXPECT_FALSE(first->displaced() || second->displaced() || other->displaced() || again->displaced());
}

// On a full server the account holding most gives its oldest uploads to another account
// until it holds no more than one over it; a displaced upload's end frees nothing twice.
TEST(UploadSlots, AnAccountHoldingMostGivesWayToAnother) {
  constexpr std::uint64_t kFirst = 1, kSecond = 2;
  auto slots = std::make_shared<UploadSlots>(2, 4);
  std::vector<UploadSlots::Slot> held;
  for (std::uint64_t session : {10, 10, 11, 11}) {
    auto slot = slots->open(session, kFirst);
    ASSERT_TRUE(slot);
    // The slots must stay alive here, as dropping one would free its place. They are kept in the
    // order of opening, so held[0] is the oldest.
    held.push_back(std::move(*slot));
  }
  // The first account holds 4 and the second none, so the oldest gives way, leaving 3 against 1.
  // That is still two apart, so the next open displaces held[1] and leaves 2 against 2.
  auto b1 = slots->open(20, kSecond);
  ASSERT_TRUE(b1);
  EXPECT_TRUE(held[0].displaced());
  auto b2 = slots->open(21, kSecond);
  ASSERT_TRUE(b2);
  EXPECT_TRUE(held[1].displaced());
  EXPECT_FALSE(held[2].displaced() || held[3].displaced());
  EXPECT_FALSE(slots->open(22, kSecond)) << "two each: no one holds more than its share";
  EXPECT_EQ(slots->open_count(), 4u);
  held[0] = UploadSlots::Slot();
  EXPECT_EQ(slots->open_count(), 4u) << "a displaced upload gave its place up already";
  *b1 = UploadSlots::Slot();
  EXPECT_EQ(slots->open_count(), 3u);
  // Session 10 opened two slots, its full bound, but both were displaced; with 3 of the server's 4
  // places taken, it may open another.
  EXPECT_TRUE(slots->open(10, kFirst)) << "its session's displaced uploads hold none of its places";
}

// An upload whose place another account took stops writing at once: its file and the
// pending room it had go, and it is refused 429 "pace" rather than stored.
TEST(PendingUploadTest, ADisplacedUploadDropsItsFileAndIsRefused) {
  rows_test::RowsFixture fixture;
  auto slots = std::make_shared<UploadSlots>(2, 2);
  auto first = slots->open(1, 1);
  auto second = slots->open(1, 1);
  ASSERT_TRUE(first && second);
  const std::shared_ptr<Engine>& engine = fixture.administration;
  // Measured before the 10 bytes are taken, so that the later comparison shows they were all given
  // back.
  const std::uint64_t room = pending_room(*engine);
  ASSERT_TRUE(take_pending_room(*engine, 10));
  PendingUpload upload(engine, 10, std::move(*first));
  upload.write("0123456789");
  EXPECT_EQ(list_directory(engine->pending_dir).value_or(std::vector<std::string>{}).size(), 1u);
  // Both places belong to account 1, so account 2 displaces the older one, which the upload now
  // holds.
  auto other = slots->open(2, 2);
  ASSERT_TRUE(other);
  upload.write("more");
  EXPECT_EQ(list_directory(engine->pending_dir).value_or(std::vector<std::string>{}), std::vector<std::string>{});
  EXPECT_EQ(pending_room(*engine), room);
  auto refused = upload.refusal();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->code, "pace");
  EXPECT_FALSE(upload.finish());
  // The two still counted are second and other; the displaced upload holds no place.
  EXPECT_EQ(slots->open_count(), 2u);
}

}  // namespace
}  // namespace tarnivel
