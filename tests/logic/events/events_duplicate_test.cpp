/*
 * One shop is carried through four runs of duplicate_event: with a new start, without a start on a
 * cancelled event, with an unreadable start, and with an id no event has. Each copy is picked up
 * as the last id of its table, so every check on a copy must come before the next run adds
 * another. The original is read again after the first run to show that copying leaves it alone.
 */
#include "logic/events/events_duplicate.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::events_duplicate_test {
namespace {

using namespace events_test;

TEST(DuplicateEvent, ACopyIsANewDraftWithTicketTypesAndReminders) {
  EventShop shop;
  const std::uint64_t event = shop.event("Workshop", {{"start", at("2026-05-01T10:00:00Z")},
                                                      {"end", at("2026-05-01T17:00:00Z")},
                                                      {"venue", text("Zaal 2")},
                                                      {"seats", whole(20)},
                                                      {"waiting_list", yes()}});
  const std::uint64_t ticket = shop.ticket_type(event, "Deelnemer", "25.00", 5);
  shop.registered(event, ticket, "Anna");
  shop.insert("event_reminder", {{"event", ref(event)}, {"before", hours(24)}, {"sent", at("2026-04-30T10:00:00Z")}});
  // The test writes neither count: registering Anna raised both to 1, which gives the zeros
  // expected of the copies below their meaning.
  ASSERT_EQ(shop.word("event", event, "registered"), "1");
  ASSERT_EQ(shop.word("ticket_type", ticket, "sold"), "1");

  ASSERT_EQ(shop.act("duplicate_event", event, R"({"start": "2026-06-01T09:00:00Z"})"), "ok");
  const std::uint64_t copy = shop.ids_of("event").back();
  ASSERT_NE(copy, event);
  std::vector<std::string> copied;
  for (const char* column : {"name", "start", "end", "venue", "seats", "waiting_list", "state", "registered"}) {
    copied.push_back(shop.word("event", copy, column));
  }
  // The end moves along with the start: 10:00 to 17:00 is seven hours, so a start of 09:00 on 1
  // June ends at 16:00 that day.
  EXPECT_EQ(copied, (std::vector<std::string>{"Workshop", "2026-06-01T09:00:00Z", "2026-06-01T16:00:00Z", "Zaal 2",
                                              "20", "yes", "draft", "0"}));
  const std::uint64_t ticket_copy = shop.ids_of("ticket_type").back();
  EXPECT_EQ(shop.word("ticket_type", ticket_copy, "event"), "#" + std::to_string(copy));
  EXPECT_EQ(shop.word("ticket_type", ticket_copy, "name"), "Deelnemer");
  EXPECT_EQ(shop.word("ticket_type", ticket_copy, "price"), "25.00");
  EXPECT_EQ(shop.word("ticket_type", ticket_copy, "seats"), "5");
  EXPECT_EQ(shop.word("ticket_type", ticket_copy, "sold"), "0");
  const std::uint64_t reminder_copy = shop.ids_of("event_reminder").back();
  EXPECT_EQ(shop.word("event_reminder", reminder_copy, "event"), "#" + std::to_string(copy));
  EXPECT_EQ(shop.word("event_reminder", reminder_copy, "before"), "86400s");
  // The original reminder was sent; its copy has an empty cell here, read as "-", so it still has
  // to go out.
  EXPECT_EQ(shop.word("event_reminder", reminder_copy, "sent"), "-");
  // The event copied keeps what it had; registrations stay with it.
  EXPECT_EQ(shop.word("event", event, "state"), "open");
  EXPECT_EQ(shop.word("ticket_type", ticket, "sold"), "1");
  EXPECT_EQ(shop.ids_of("registration").size(), 1u);

  // Without a start the times stay; a cancelled event is copied as a draft too.
  ASSERT_TRUE(shop.change("event", event, {{"state", shop.choice("event", "state", "cancelled")}}));
  // With no params given, act passes an empty object and the action sees no start.
  ASSERT_EQ(shop.act("duplicate_event", event), "ok");
  const std::uint64_t again = shop.ids_of("event").back();
  EXPECT_EQ(shop.word("event", again, "start"), "2026-05-01T10:00:00Z");
  EXPECT_EQ(shop.word("event", again, "end"), "2026-05-01T17:00:00Z");
  EXPECT_EQ(shop.word("event", again, "state"), "draft");

  // A start that is no instant is refused and nothing is copied.
  const std::size_t events = shop.ids_of("event").size();
  // The refusal must name the column start; the rest of the body is left open.
  EXPECT_NE(shop.act("duplicate_event", event, R"({"start": "morgen"})").find(R"("column":"start")"), std::string::npos);
  EXPECT_EQ(shop.ids_of("event").size(), events);
  EXPECT_EQ(shop.act("duplicate_event", 999), kMissingBody);
}

}  // namespace
}  // namespace tarnivel
