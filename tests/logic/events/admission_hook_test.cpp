// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/admission_hook.h"

#include <gtest/gtest.h>

#include <limits>

#include "logic/events/events_fixture.h"

namespace tarnivel::admission_hook_test {
namespace {

using namespace events_test;

// A slot and its tickets' persons, committed one by one.
struct Slotted {
  std::uint64_t slot = 0;
  std::vector<std::uint64_t> tickets;
};
Slotted slot_with(EventShop& shop, Value capacity, const std::vector<std::int64_t>& persons,
                  std::string_view state = "open") {
  Slotted made;
  made.slot = shop.insert("admission_slot", {{"capacity", capacity}, {"state", shop.choice("admission_slot", "state", state)}});
  for (std::int64_t n : persons) {
    made.tickets.push_back(shop.insert("admission_ticket", {{"persons", whole(n)}, {"slot", ref(made.slot)}}));
  }
  return made;
}

std::string slot_words(EventShop& shop, std::uint64_t slot) {
  return shop.word("admission_slot", slot, "sold") + " " + shop.word("admission_slot", slot, "state");
}

TEST(AdmissionDeriveOnCommit, TicketsAndPassesGetTheirCodesAndTheirSale) {
  EventShop shop;
  std::uint64_t ticket = 0;
  while (ticket < 7) ticket = shop.insert("admission_ticket", {{"persons", whole(1)}});
  std::uint64_t pass = 0;
  while (pass < 7) pass = shop.insert("admission_pass", {});
  EXPECT_EQ(shop.word("admission_ticket", 7, "barcode"), "2200000000071");
  EXPECT_EQ(shop.word("admission_pass", 7, "barcode"), "2300000000078");
  EXPECT_NE(shop.word("admission_ticket", 7, "sold"), "-");

  // What the writer gave stays, also through later writes.
  const std::uint64_t own = shop.insert("admission_ticket", {{"persons", whole(2)},
                                                             {"barcode", Value::Checked{"KAART-9"}},
                                                             {"sold", at("2026-04-01T10:00:00Z")}});
  ASSERT_TRUE(shop.change("admission_ticket", own, {{"persons", whole(3)}}));
  EXPECT_EQ(shop.word("admission_ticket", own, "barcode"), "KAART-9");
  EXPECT_EQ(shop.word("admission_ticket", own, "sold"), "2026-04-01T10:00:00Z");
}

TEST(AdmissionDeriveOnCommit, ATicketThatGrowsMustFitItsSlot) {
  struct Case {
    const char* name;
    Value capacity;
    std::vector<std::int64_t> sold;
    std::int64_t newcomer;
    const char* state;    // of the slot
    const char* outcome;  // the refusal's reason, or the slot's sold and state after
  };
  const Case cases[] = {
      {"the last places", whole(10), {4, 3}, 3, "open", "10 full"},
      {"one place too many", whole(10), {4, 3}, 4, "open", "the slot has room for 3 more"},
      {"an empty capacity holds nobody", Value(), {}, 1, "open", "the slot has room for 0 more"},
      {"an empty capacity is full at once", Value(), {}, 0, "open", "0 full"},
      {"a closed slot with room", whole(10), {}, 1, "closed", "the slot is closed"},
      {"room left", whole(10), {2}, 3, "open", "5 open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventShop shop;
    Slotted slotted = slot_with(shop, c.capacity, c.sold, c.state);
    auto [done, id] = shop.add("admission_ticket", {{"persons", whole(c.newcomer)}, {"slot", ref(slotted.slot)}});
    if (!done) {
      EXPECT_EQ(body(done.error()), invalid_body("slot", c.outcome, "Reference"));
      continue;
    }
    EXPECT_EQ(slot_words(shop, slotted.slot), c.outcome);
  }
}

TEST(AdmissionDeriveOnCommit, OnlyGrowingIsChecked) {
  EventShop shop;
  Slotted slotted = slot_with(shop, whole(10), {6, 2});
  EXPECT_EQ(slot_words(shop, slotted.slot), "8 open");
  auto raised = shop.change("admission_ticket", slotted.tickets[1], {{"persons", whole(5)}});
  ASSERT_FALSE(raised);
  EXPECT_EQ(body(raised.error()), invalid_body("slot", "the slot has room for 4 more", "Reference"));

  // A slot made smaller refuses nothing that does not grow, and still recounts.
  ASSERT_TRUE(shop.change("admission_slot", slotted.slot, {{"capacity", whole(3)}}));
  ASSERT_TRUE(shop.change("admission_ticket", slotted.tickets[0], {{"date", day("2026-05-01")}}));
  EXPECT_EQ(slot_words(shop, slotted.slot), "8 full");
  ASSERT_TRUE(shop.change("admission_ticket", slotted.tickets[0], {{"persons", whole(1)}}));
  EXPECT_EQ(slot_words(shop, slotted.slot), "3 full");

  // Cancelling or deleting frees the places.
  ASSERT_TRUE(shop.change("admission_ticket", slotted.tickets[1],
                          {{"state", shop.choice("admission_ticket", "state", "cancelled")}}));
  EXPECT_EQ(slot_words(shop, slotted.slot), "1 open");
  ASSERT_TRUE(shop.remove("admission_ticket", slotted.tickets[0]));
  EXPECT_EQ(slot_words(shop, slotted.slot), "0 open");
}

TEST(AdmissionDeriveOnCommit, MovingAndOverfillingTogether) {
  EventShop shop;
  Slotted a = slot_with(shop, whole(4), {4});
  Slotted b = slot_with(shop, whole(5), {3});
  EXPECT_EQ(slot_words(shop, a.slot), "4 full");
  // A move into a slot without room is refused there; into one with room, both recount.
  Slotted narrow = slot_with(shop, whole(3), {1});
  auto moved = shop.change("admission_ticket", a.tickets[0], {{"slot", ref(narrow.slot)}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(body(moved.error()), invalid_body("slot", "the slot has room for 2 more", "Reference"));
  ASSERT_TRUE(shop.change("admission_ticket", b.tickets[0], {{"slot", ref(a.slot)}, {"persons", whole(0)}}));
  EXPECT_EQ(slot_words(shop, a.slot), "4 full");
  EXPECT_EQ(slot_words(shop, b.slot), "0 open");

  // Two new tickets that only together overfill: the first in the slot's index names it.
  FoundTable tickets = shop.table("admission_ticket");
  auto w = shop.write();
  const std::uint64_t first = add_row(w, tickets.number, make_row(tickets.table, {{"persons", whole(3)}, {"slot", ref(b.slot)}}));
  add_row(w, tickets.number, make_row(tickets.table, {{"persons", whole(3)}, {"slot", ref(b.slot)}}));
  auto together = shop.commit_answer(std::move(w));
  ASSERT_FALSE(together);
  EXPECT_EQ(body(together.error()), invalid_body("slot", "the slot has room for 2 more", "Reference"));
  EXPECT_FALSE(shop.row("admission_ticket", first));
}

// Persons below zero would make room in a slot that has none, and a capacity below zero
// would turn every ticket away: both are refused, made so or changed so, and the row
// stays as it was. Persons beyond the count's range are too large rather than wrapped.
TEST(AdmissionDeriveOnCommit, CountsBelowZeroOrBeyondTheRangeAreRefused) {
  const std::string below_zero_persons = invalid_body("persons", "a number of zero or more", "Integer");
  struct Case {
    const char* name;
    const char* table;
    const char* column;
    std::int64_t kept;
    std::int64_t refused;
    std::string answer;
  };
  const Case cases[] = {
      {"a ticket below zero persons", "admission_ticket", "persons", 1, -2, below_zero_persons},
      {"a slot below zero capacity", "admission_slot", "capacity", 0, -1,
       invalid_body("capacity", "a number of zero or more", "Integer")},
      {"persons beyond the range", "admission_ticket", "persons", 1, std::numeric_limits<std::int64_t>::max(),
       invalid_body("persons", "too large", "Integer")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventShop shop;
    // The slot is full: two places, both sold.
    Slotted slotted = slot_with(shop, whole(2), {1, 1});
    const bool ticket = std::string_view(c.table) == "admission_ticket";
    auto made = ticket ? shop.add(c.table, {{c.column, whole(c.refused)}, {"slot", ref(slotted.slot)}})
                       : shop.add(c.table, {{c.column, whole(c.refused)}});
    EXPECT_EQ(made.first ? "ok" : body(made.first.error()), c.answer);
    EXPECT_FALSE(shop.row(c.table, made.second));
    if (made.first) {
      ASSERT_TRUE(shop.remove(c.table, made.second));
    }

    const std::uint64_t id = ticket ? slotted.tickets[0] : slotted.slot;
    ASSERT_TRUE(shop.change(c.table, id, {{c.column, whole(c.kept)}}));
    auto changed = shop.change(c.table, id, {{c.column, whole(c.refused)}});
    EXPECT_EQ(changed ? "ok" : body(changed.error()), c.answer);
    EXPECT_EQ(shop.cell_of(c.table, id, c.column), whole(c.kept));
    // Nothing made room in the full slot.
    EXPECT_EQ(slot_words(shop, slotted.slot), "2 full");
  }
}

TEST(AdmissionDeriveOnCommit, SlotsWithoutTheirColumnsAreLeftAlone) {
  Bookings shop(modules_with({49}), bookings_release_text(R"({
    "admission_ticket": {"columns": {"barcode": {"type": "Barcode"}, "persons": {"type": "Integer"},
      "state": {"type": "Enum", "values": ["valid", "used", "cancelled"]}, "sold": {"type": "Timestamp"},
      "slot": {"type": "Reference", "table": "admission_slot"}},
      "indexes": {"slot": {"on": "slot"}}},
    "admission_slot": {"columns": {"capacity": {"type": "Integer"},
      "state": {"type": "Enum", "values": ["open", "full", "closed"]}}}})"));
  const std::uint64_t slot = shop.insert("admission_slot", {{"capacity", whole(1)}});
  const std::uint64_t ticket = shop.insert("admission_ticket", {{"persons", whole(5)}, {"slot", ref(slot)}});
  EXPECT_EQ(shop.word("admission_ticket", ticket, "barcode").size(), 13u);
  EXPECT_NE(shop.word("admission_ticket", ticket, "sold"), "-");
}

}  // namespace
}  // namespace tarnivel
