/*
 * Exercises the rules that run when a registration, ticket type or event is written: stamps and
 * barcodes, seats and waiting lists, counts on the event and ticket type, and the draft invoice
 * that bills a booker. Each test writes rows through a shop and then reads back cells that it did
 * not set itself, or compares the whole error body of a refused write. A test is one sequence on
 * one shop, so later expectations rest on the rows and states that earlier steps left behind.
 * Where cases run in a loop, each case builds its own shop and its counts start afresh.
 */
#include "logic/events/events_registrations.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"
#include "logic/core/lookups.h"

namespace tarnivel::events_registrations_test {
namespace {

using namespace events_test;

// Gives -1 for a cell that holds no timestamp, so a stamp that was never set fails the lower bound
// of a comparison with the clock instead of stopping the test on a wrong type.
std::int64_t micros_of(const Value& value) {
  const auto* at = value.get_if<Value::Timestamp>();
  return at ? at->micros : -1;
}

// The clock is read before and after the inserts, so the booked stamp is checked against a range
// and not an exact moment.
TEST(EventsDeriveOnCommit, ARegistrationIsStampedAndGetsItsBarcodeOnce) {
  EventShop shop;
  const std::uint64_t event = shop.event("Open dag");
  const std::int64_t before = micros_of(now_value());
  // Registrations are added until one has id 7, because the barcode expected below is worked out
  // from that id. Starting at 0 makes the loop run at least once.
  std::uint64_t id = 0;
  while (id < 7) id = shop.registered(event, std::nullopt, "Gast");
  const std::int64_t after = micros_of(now_value());
  // The id is padded to ten digits behind 21, giving 210000000007, and a check digit closes it:
  // with weights 1 and 3 in turn, 2 + 3 + 21 = 26, and 4 more makes 30.
  EXPECT_EQ(shop.word("registration", 7, "barcode"), "2100000000074");
  const std::int64_t booked = micros_of(shop.cell_of("registration", 7, "booked"));
  EXPECT_GE(booked, before);
  EXPECT_LE(booked, after);

  // What the client gave stays; a later write changes neither.
  const std::uint64_t own = shop.insert("registration", {{"event", ref(event)},
                                                         {"attendee", text("Eigen")},
                                                         {"barcode", Value::Checked{"KAART-1"}},
                                                         {"booked", at("2026-01-02T03:04:05Z")}});
  ASSERT_TRUE(shop.change("registration", own, {{"attendee", text("Eigen code")}}));
  EXPECT_EQ(shop.word("registration", own, "barcode"), "KAART-1");
  EXPECT_EQ(shop.word("registration", own, "booked"), "2026-01-02T03:04:05Z");

  // Attending stamps the arrival.
  ASSERT_TRUE(shop.change("registration", 7, {{"state", shop.choice("registration", "state", "attended")}}));
  // The lower bound is the clock read after the inserts, so the arrival has a stamp of its own, no
  // earlier than the end of the bookings. A cell left empty would read as -1 and fail.
  EXPECT_GE(micros_of(shop.cell_of("registration", 7, "attended")), after);
}

// The outcome depends on the seats left, on the waiting list and on the state the newcomer asks
// for. The table varies these for the event's own limit; the part after it does the same for the
// limit of a ticket type.
TEST(EventsDeriveOnCommit, SeatsOfTheEventAndOfTheTicketType) {
  struct Case {
    const char* name;
    // A null means no limit, which differs from 0, where nobody gets a seat.
    Value seats;
    bool waiting_list;
    const char* state;    // of the newcomer
    const char* outcome;  // "registered", "waiting" or "refused"
  };
  const Case cases[] = {
      {"no seats at all", whole(0), false, "registered", "refused"},
      {"no seats, a waiting list", whole(0), true, "registered", "waiting"},
      {"no limit", Value(), false, "registered", "registered"},
      {"one seat left", whole(3), false, "registered", "registered"},
      {"an unconfirmed newcomer takes no seat", whole(2), false, "unconfirmed", "unconfirmed"},
      {"attending without a seat, even with a waiting list", whole(2), true, "attended", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventShop shop;
    const std::uint64_t event = shop.event("Workshop", {{"seats", c.seats}, {"waiting_list", Value::Boolean{c.waiting_list}}});
    // Two seats are taken first only where the event has at least two. A limit of 3 then leaves
    // one seat and a limit of 2 leaves none, while the events with 0 seats or no limit start
    // empty. The null test comes first because a null holds no integer to read.
    if (!c.seats.is_null() && c.seats.get<Value::Integer>().value >= 2) {
      shop.registered(event, std::nullopt, "A");
      shop.registered(event, std::nullopt, "B");
    }
    auto [done, id] = shop.register_for(event, std::nullopt, "Nieuw", c.state);
    // "refused" is the one outcome that is not a state: the commit fails and there is no row to
    // look at. Any other outcome is compared with the state the row ended up in, which may differ
    // from the one asked for.
    if (std::string_view(c.outcome) == "refused") {
      ASSERT_FALSE(done);
      EXPECT_EQ(body(done.error()), invalid_body("event", "every seat is taken", "Reference"));
      continue;
    }
    ASSERT_TRUE(done) << body(done.error());
    EXPECT_EQ(shop.word("registration", id, "state"), c.outcome);
  }

  // A ticket type's own limit, looked at only when the event leaves room.
  EventShop shop;
  const std::uint64_t event = shop.event("Concert");
  const std::uint64_t balcony = shop.ticket_type(event, "Balkon", "0", 2);
  const std::uint64_t floor = shop.ticket_type(event, "Zaal", "0");
  shop.registered(event, balcony, "A");
  shop.registered(event, balcony, "B");
  auto third = shop.register_for(event, balcony, "C");
  ASSERT_FALSE(third.first);
  // The refusal names the event column even though it is the ticket type that is full: two of its
  // two seats are sold.
  EXPECT_EQ(body(third.first.error()), invalid_body("event", "every seat is taken", "Reference"));
  // The same event still takes a registration of another ticket type, so the limit of one type
  // does not close the event.
  auto d = shop.register_for(event, floor, "D");
  EXPECT_TRUE(d.first);
  EXPECT_EQ(shop.word("ticket_type", balcony, "sold"), "2");
  EXPECT_EQ(shop.word("ticket_type", floor, "sold"), "1");
  EXPECT_EQ(shop.word("event", event, "registered"), "3");

  // Changing a registration to a ticket type that is sold out takes a seat it has not got.
  auto upgrade = shop.change("registration", d.second, {{"ticket_type", ref(balcony)}});
  ASSERT_FALSE(upgrade);
  EXPECT_EQ(body(upgrade.error()), invalid_body("event", "every seat is taken", "Reference"));
  // The refused change leaves the count at 2, and the registration was not counted for the
  // balcony.
  EXPECT_EQ(shop.word("ticket_type", balcony, "sold"), "2");
}

// Eight of ten seats are taken and three newcomers arrive in one commit. The first sees 8 and the
// two others, 10 in all, and finds no seat. Once it waits, the second sees 8 and the third, 9 in
// all, and gets a seat, as does the third. So it is the first of the three that waits, not the
// last.
TEST(EventsDeriveOnCommit, NewcomersOfOneTransactionCountEachOther) {
  for (bool waiting_list : {true, false}) {
    SCOPED_TRACE(waiting_list ? "with a waiting list" : "without");
    EventShop shop;
    const std::uint64_t event = shop.event("Lezing", {{"seats", whole(10)}, {"waiting_list", Value::Boolean{waiting_list}}});
    for (int i = 0; i < 8; ++i) shop.registered(event, std::nullopt, "Vroeg");
    FoundTable t = shop.table("registration");
    auto w = shop.write();
    std::vector<std::uint64_t> ids;
    for (const char* name : {"X", "Y", "Z"}) {
      // The rows are added to one open write without a commit between them; separate inserts would
      // each be settled before the next and would not test this.
      ids.push_back(add_row(w, t.number, make_row(t.table, {{"event", ref(event)}, {"attendee", text(name)}})));
    }
    auto done = shop.commit_answer(std::move(w));
    if (!waiting_list) {
      ASSERT_FALSE(done);
      // One newcomer without a seat refuses the whole transaction, so the two that would have
      // fitted are not stored either and the count stays at 8.
      EXPECT_EQ(shop.word("event", event, "registered"), "8");
      continue;
    }
    ASSERT_TRUE(done) << body(done.error());
    EXPECT_EQ(shop.word("registration", ids[0], "state"), "waiting");
    EXPECT_EQ(shop.word("registration", ids[1], "state"), "registered");
    EXPECT_EQ(shop.word("registration", ids[2], "state"), "registered");
    EXPECT_EQ(shop.word("event", event, "registered"), "10");
    EXPECT_EQ(shop.word("event", event, "state"), "sold_out");
  }
}

// The steps build on each other: the only seat of the first event is taken, freed by a move to
// another event, and then given to the registration that waited.
TEST(EventsDeriveOnCommit, FromTheWaitingListAndBetweenEvents) {
  EventShop shop;
  const std::uint64_t full = shop.event("Vol", {{"seats", whole(1)}, {"waiting_list", yes()}});
  const std::uint64_t first = shop.registered(full, std::nullopt, "Eerste");
  const std::uint64_t waiting = shop.registered(full, std::nullopt, "Tweede");
  EXPECT_EQ(shop.word("registration", waiting, "state"), "waiting");
  EXPECT_EQ(shop.word("event", full, "state"), "sold_out");

  // No seat free: back on the waiting list; attending is refused outright.
  ASSERT_TRUE(shop.change("registration", waiting, {{"state", shop.choice("registration", "state", "registered")}}));
  // The change itself succeeds, but the commit puts the state back to waiting. A caller has to
  // read the state to know whether a seat was given.
  EXPECT_EQ(shop.word("registration", waiting, "state"), "waiting");
  auto attending = shop.change("registration", waiting, {{"state", shop.choice("registration", "state", "attended")}});
  ASSERT_FALSE(attending);
  EXPECT_EQ(body(attending.error()), invalid_body("event", "every seat is taken", "Reference"));

  // A registration that keeps its seat takes one in the event it moves to: into a full
  // event it is refused, or goes on that event's waiting list. Moving to an event with
  // room frees its seat and recounts both events.
  const std::uint64_t other = shop.event("Ander", {{"seats", whole(0)}});
  auto overbooked = shop.change("registration", first, {{"event", ref(other)}});
  ASSERT_FALSE(overbooked);
  EXPECT_EQ(body(overbooked.error()), invalid_body("event", "every seat is taken", "Reference"));
  EXPECT_EQ(shop.word("event", other, "registered"), "0");
  const std::uint64_t queue = shop.event("Rij", {{"seats", whole(0)}, {"waiting_list", yes()}});
  const std::uint64_t third = shop.registered(queue, std::nullopt, "Derde");
  EXPECT_EQ(shop.word("registration", third, "state"), "waiting");
  const std::uint64_t roomy = shop.event("Ruim", {{"seats", whole(1)}});
  ASSERT_TRUE(shop.change("registration", first, {{"event", ref(roomy)}}));
  // The freed seat is not handed to the one who waits: the count drops to 0 and the event opens
  // again. It takes the explicit change further down to give that registration the seat.
  EXPECT_EQ(shop.word("event", full, "registered"), "0");
  EXPECT_EQ(shop.word("event", full, "state"), "open");
  EXPECT_EQ(shop.word("event", roomy, "registered"), "1");
  EXPECT_EQ(shop.word("event", roomy, "state"), "sold_out");
  ASSERT_TRUE(shop.change("registration", first, {{"event", ref(queue)}}));
  // A move into a full event with a waiting list is accepted and turns the registration to
  // waiting, which also frees the seat it held in the event it left.
  EXPECT_EQ(shop.word("registration", first, "state"), "waiting");
  EXPECT_EQ(shop.word("event", roomy, "registered"), "0");

  ASSERT_TRUE(shop.change("registration", waiting, {{"state", shop.choice("registration", "state", "registered")}}));
  EXPECT_EQ(shop.word("registration", waiting, "state"), "registered");
  EXPECT_EQ(shop.word("event", full, "state"), "sold_out");

  // The seats alone do not recount; the next registration write does.
  ASSERT_TRUE(shop.change("event", full, {{"seats", whole(5)}}));
  EXPECT_EQ(shop.word("event", full, "state"), "sold_out");
  ASSERT_TRUE(shop.remove("registration", waiting));
  EXPECT_EQ(shop.word("event", full, "registered"), "0");
  EXPECT_EQ(shop.word("event", full, "state"), "open");
}

TEST(EventsDeriveOnCommit, ARegistrationWithABookerIsInvoicedOnItsDraft) {
  EventShop shop;
  const std::uint64_t shipped = shop.shipped_account("events.events_and_tickets", "8120");
  // Two revenue accounts tell the lines apart: an event whose type names an account books on that
  // one, and an event without a type falls back to the shipped account.
  const std::uint64_t theatre = shop.account("8130", "result", "credit");
  const std::uint64_t type = shop.insert("event_type", {{"name", text("Voorstelling")}, {"revenue_account", ref(theatre)}});
  const std::uint64_t show = shop.event("Peter en de wolf", {{"type", ref(type)}});
  // This event has the same name as the one above but no type. Its registration lands on the same
  // draft, whose reference is that name, while its line keeps another revenue account.
  const std::uint64_t matinee = shop.event("Peter en de wolf");
  const std::uint64_t adult = shop.ticket_type(show, "Volwassene", "12.50");
  const std::uint64_t child = shop.ticket_type(matinee, "Kind", "7.50");
  const std::uint64_t free = shop.ticket_type(show, "Begeleider", "0");

  const std::uint64_t a = shop.registered(show, adult, "Anna", "registered", shop.booker);
  const std::uint64_t b = shop.registered(show, adult, "Bram", "registered", shop.booker);
  const std::uint64_t c = shop.registered(matinee, child, "Cas", "registered", shop.booker);
  // These three get no line, each for its own reason: a price of zero, no booker, and a state that
  // is still unconfirmed. They do get a barcode.
  const std::uint64_t unpaid = shop.registered(show, free, "Dirk", "registered", shop.booker);
  const std::uint64_t anonymous = shop.registered(show, adult, "Eva");
  const std::uint64_t pending = shop.registered(show, adult, "Fien", "unconfirmed", shop.booker);

  ASSERT_EQ(shop.ids_of("sales_document").size(), 1u);
  const std::uint64_t draft = shop.ids_of("sales_document").front();
  EXPECT_EQ(shop.word("sales_document", draft, "state"), "draft");
  EXPECT_EQ(shop.word("sales_document", draft, "type"), "invoice");
  EXPECT_EQ(shop.word("sales_document", draft, "reference"), "Peter en de wolf");
  EXPECT_EQ(shop.cell_of("sales_document", draft, "client"), ref(shop.booker));
  const std::string v9 = "#" + std::to_string(shop.v9);
  EXPECT_EQ(shop.sales_lines(draft),
            (std::vector<std::vector<std::string>>{
                {"Peter en de wolf \u2014 Volwassene \u2014 Anna", "1", "12.50", "#" + std::to_string(theatre), v9},
                {"Peter en de wolf \u2014 Volwassene \u2014 Bram", "1", "12.50", "#" + std::to_string(theatre), v9},
                {"Peter en de wolf \u2014 Kind \u2014 Cas", "1", "7.50", "#" + std::to_string(shipped), v9}}));
  // The three lines add up as 12.50 + 12.50 + 7.50 = 32.50; taking Bram's line off further down
  // leaves 20.00.
  EXPECT_EQ(shop.word("sales_document", draft, "net"), "32.50");
  for (std::uint64_t id : {unpaid, anonymous, pending}) {
    EXPECT_EQ(shop.word("registration", id, "sales_line"), "-");
    EXPECT_NE(shop.word("registration", id, "barcode"), "-");
  }

  // Cancelled while the invoice is a draft: the line goes, the link with it.
  const Value line_of_b = shop.cell_of("registration", b, "sales_line");
  ASSERT_TRUE(shop.run("cancel_registration", b));
  EXPECT_EQ(shop.word("registration", b, "sales_line"), "-");
  EXPECT_FALSE(shop.row("sales_line", line_of_b.get<Value::Reference>().id));
  EXPECT_EQ(shop.word("sales_document", draft, "net"), "20.00");

  // Once the invoice is sent, a cancellation leaves it, and the next booking opens a new draft.
  ASSERT_TRUE(shop.change("sales_document", draft, {{"state", shop.choice("sales_document", "state", "sent")}}));
  ASSERT_TRUE(shop.run("cancel_registration", a));
  // The cancellation succeeds, and the registration keeps its link to the line on the sent
  // invoice.
  EXPECT_NE(shop.word("registration", a, "sales_line"), "-");
  shop.registered(show, adult, "Gijs", "registered", shop.booker);
  ASSERT_EQ(shop.ids_of("sales_document").size(), 2u);
  EXPECT_EQ(shop.sales_lines(shop.ids_of("sales_document").back()).size(), 1u);

  // A registration billed on the sent invoice is not deleted: its line stays billed, so
  // the delete is refused with the invoice's state.
  const Value line_of_c = shop.cell_of("registration", c, "sales_line");
  auto kept = shop.remove("registration", c);
  ASSERT_FALSE(kept);
  EXPECT_EQ(body(kept.error()), R"({"code":"state","params":{},"column":null,"state":"sent"})");
  EXPECT_TRUE(shop.row("registration", c));
  EXPECT_TRUE(shop.row("sales_line", line_of_c.get<Value::Reference>().id));
  // The refused delete changes nothing else either: the event still counts the registration.
  EXPECT_EQ(shop.word("event", matinee, "registered"), "1");
  // Deleting one on a draft recounts its event and takes its line off the invoice.
  const std::uint64_t gijs = shop.ids_where("registration", "attendee", text("Gijs")).at(0);
  const Value line_of_gijs = shop.cell_of("registration", gijs, "sales_line");
  // The count is read just before the delete and compared with one less, so the check does not
  // depend on how many registrations the steps above left.
  const std::string registered = shop.word("event", show, "registered");
  ASSERT_TRUE(shop.remove("registration", gijs));
  EXPECT_FALSE(shop.row("sales_line", line_of_gijs.get<Value::Reference>().id));
  // The draft loses its only line but stays as a document. It is the second of the three documents
  // counted below, and the first booker's next registration is billed on it.
  EXPECT_TRUE(shop.sales_lines(shop.ids_of("sales_document").back()).empty());
  EXPECT_EQ(shop.word("event", show, "registered"), std::to_string(std::stoi(registered) - 1));

  // Another booker's registration opens a draft of that booker; the first booker's next
  // one joins the first booker's own draft, not the newer one of the same reference.
  const std::uint64_t school = shop.insert("relation", {{"name", text("Basisschool De Linde")}});
  shop.registered(show, adult, "Hugo", "registered", school);
  shop.registered(show, adult, "Ilse", "registered", shop.booker);
  const std::vector<std::uint64_t> documents = shop.ids_of("sales_document");
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(shop.cell_of("sales_document", documents[2], "client"), ref(school));
  EXPECT_EQ(shop.sales_lines(documents[1]).size(), 1u);
  EXPECT_EQ(shop.sales_lines(documents[2]).size(), 1u);
}

// The rule looks at the ticket type as it stands after the write: without a price it may go
// without a VAT code, a price alone is refused, and a price with a code in the same change is
// accepted.
TEST(EventsDeriveOnCommit, APricedTicketNamesItsVatCode) {
  EventShop shop;
  const std::uint64_t event = shop.event("Markt");
  const std::uint64_t free = shop.insert("ticket_type", {{"event", ref(event)}, {"name", text("Gratis")}});
  auto priced = shop.change("ticket_type", free, {{"price", price("12.50")}});
  ASSERT_FALSE(priced);
  EXPECT_EQ(body(priced.error()), invalid_body("vat_code", "a priced ticket names its VAT code", "Reference"));
  auto negative = shop.add("ticket_type", {{"event", ref(event)}, {"name", text("Korting")}, {"price", price("-1")}});
  EXPECT_FALSE(negative.first);
  EXPECT_TRUE(shop.change("ticket_type", free, {{"price", price("12.50")}, {"vat_code", ref(shop.v21)}}));
}

// With a set of modules that lacks the event tables, an ordinary insert must still commit, so what
// runs on commit has to cope with their absence.
TEST(EventsDeriveOnCommit, NothingWithoutTheEventTables) {
  const std::vector<Module> modules = modules_with({48});
  Shop shop(modules);
  const std::uint64_t id = shop.insert("relation", {{"name", text("Niemand")}});
  EXPECT_TRUE(shop.row("relation", id));
  // A table without columns and an empty row: the question whether a seat is taken is answered
  // with no, as there is no state to read.
  FoundTable registrations{Table{"registration", {}, {}, false, false}, 0};
  EXPECT_FALSE(registration_takes_seat(registrations.table, {}));
}

}  // namespace
}  // namespace tarnivel
