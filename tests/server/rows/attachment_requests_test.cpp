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
  auto slots = std::make_shared<UploadSlots>(2, 3);
  auto first = slots->open(1);
  auto second = slots->open(1);
  ASSERT_TRUE(first && second);
  auto third = slots->open(1);
  ASSERT_FALSE(third);
  EXPECT_EQ(render_error_body(third.error()), R"({"code":"pace","params":{},"column":null})");
  EXPECT_EQ(third.error().status, 429);
  auto other = slots->open(2);
  ASSERT_TRUE(other);
  EXPECT_FALSE(slots->open(3)) << "the server's are all open";
  EXPECT_EQ(slots->open_count(), 3u);
  *first = UploadSlots::Slot();
  EXPECT_EQ(slots->open_count(), 2u);
  auto again = slots->open(3);
  EXPECT_TRUE(again);
  EXPECT_FALSE(slots->open(1)) << "the server's are all open again";
  EXPECT_EQ(slots->open_count(), 3u) << "a refusal holds nothing";
}

}  // namespace
}  // namespace tarnivel
