// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/admission_scan.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"
#include "types/time.h"

namespace tarnivel::admission_scan_test {
namespace {

using namespace events_test;

// Scans the barcode through the action runner; the scan row's result, or the error.
std::string scan_of(EventShop& shop, std::string_view barcode, std::string_view more = "") {
  // The extra text is pasted in as raw JSON behind the barcode, so it has to begin with a comma.
  const std::string params = R"({"barcode": ")" + std::string(barcode) + "\"" + std::string(more) + "}";
  const std::string done = shop.act("scan", std::nullopt, params);
  if (done != "ok") return done;
  const std::vector<std::uint64_t> scans = shop.ids_of("admission_scan");
  // This relies on ids_of listing the row just written last.
  return scans.empty() ? "no scan row" : shop.word("admission_scan", scans.back(), "result");
}

// Scans are judged against the current day, so the tests count their dates from today instead of
// fixing them.
Value date_from_today(EventShop& shop, std::int32_t days) { return Value::Date{shop.today() + days}; }

TEST(AdmissionScan, TicketsAdmitOnceOnTheirDay) {
  EventShop shop;
  auto ticket = [&](std::string_view barcode, Value date, std::string_view state = "valid") {
    return shop.insert("admission_ticket", {{"barcode", Value::Checked{std::string(barcode)}},
                                            {"persons", whole(2)},
                                            {"date", std::move(date)},
                                            {"state", shop.choice("admission_ticket", "state", state)}});
  };
  const std::uint64_t today = ticket("T-TODAY", date_from_today(shop, 0));
  EXPECT_EQ(scan_of(shop, "T-TODAY"), "admitted");
  EXPECT_EQ(shop.word("admission_ticket", today, "state"), "used");
  EXPECT_NE(shop.word("admission_ticket", today, "used"), "-");
  // The first scan marked the ticket used, which refuses a second entry. Going out is still
  // admitted, because earlier use does not count in that direction.
  EXPECT_EQ(scan_of(shop, "T-TODAY"), "already_used");
  EXPECT_EQ(scan_of(shop, "T-TODAY", R"(, "direction": "out")"), "admitted");

  // A ticket without a date is good on any day, but still only once.
  ticket("T-ANY", Value());
  EXPECT_EQ(scan_of(shop, "T-ANY"), "admitted");
  EXPECT_EQ(scan_of(shop, "T-ANY"), "already_used");

  ticket("T-TOMORROW", date_from_today(shop, 1));
  ticket("T-GONE", date_from_today(shop, -1), "used");
  ticket("T-CANCELLED", date_from_today(shop, 0), "cancelled");
  // Going out does not get round the day or a cancellation: both directions give the same refusal.
  // The rows are not changed by these scans, so each ticket can be scanned twice.
  for (std::string_view direction : {"", R"(, "direction": "out")"}) {
    SCOPED_TRACE(direction);
    EXPECT_EQ(scan_of(shop, "T-TOMORROW", direction), "not_yet_valid");
    EXPECT_EQ(scan_of(shop, "T-CANCELLED", direction), "cancelled");
  }
  // This ticket is both used and a day old. On the way out its use is no obstacle, so the date is
  // what refuses it.
  EXPECT_EQ(scan_of(shop, "T-GONE", R"(, "direction": "out")"), "expired");

  // Only the exact word "out" leaves; a gate that is no text is not kept.
  const std::uint64_t other = ticket("T-CASE", Value());
  // "OUT" in capitals counts as going in, so the ticket becomes used and the log says "in". The
  // gate given as a number leaves that cell empty, which reads back as "-".
  EXPECT_EQ(scan_of(shop, "T-CASE", R"(, "direction": "OUT", "gate": 3)"), "admitted");
  EXPECT_EQ(shop.word("admission_ticket", other, "state"), "used");
  const std::uint64_t last = shop.ids_of("admission_scan").back();
  EXPECT_EQ(shop.word("admission_scan", last, "direction"), "in");
  EXPECT_EQ(shop.word("admission_scan", last, "gate"), "-");
  EXPECT_EQ(shop.word("admission_scan", last, "ticket"), "#" + std::to_string(other));
}

TEST(AdmissionScan, PassesAdmitWhileValidAndAreNeverChanged) {
  EventShop shop;
  const std::int32_t today = shop.today();
  struct Case {
    const char* barcode;
    Value valid;
    const char* state;
    const char* result;
  };
  // Both ends of the validity are included: a pass ending today is admitted, one that ended
  // yesterday has expired, and one without an end stays good. The state can refuse a pass whose
  // dates are fine, as with the blocked one; the ended one is reported as expired.
  const Case cases[] = {
      {"P-LATER", Value::Validity{today + 1, std::nullopt}, "active", "not_yet_valid"},
      {"P-OVER", Value::Validity{today - 10, today - 1}, "active", "expired"},
      {"P-OPEN", Value::Validity{today - 10, std::nullopt}, "active", "admitted"},
      {"P-LASTDAY", Value::Validity{today - 10, today}, "active", "admitted"},
      {"P-BLOCKED", Value::Validity{today - 10, std::nullopt}, "blocked", "blocked"},
      {"P-ENDED", Value::Validity{today - 10, std::nullopt}, "ended", "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.barcode);
    const std::uint64_t pass = shop.insert("admission_pass", {{"barcode", Value::Checked{c.barcode}},
                                                              {"valid", c.valid},
                                                              {"state", shop.choice("admission_pass", "state", c.state)}});
    EXPECT_EQ(scan_of(shop, c.barcode), c.result);
    // The second scan must give the same answer as the first, since a pass, unlike a ticket, is
    // not used up.
    EXPECT_EQ(scan_of(shop, c.barcode), c.result);
    EXPECT_EQ(shop.word("admission_pass", pass, "state"), c.state);
  }
}

TEST(AdmissionScan, RegistrationsAdmitOnTheDaysOfTheirEvent) {
  EventShop shop;
  const std::int32_t today = shop.today();
  // Events hold points in time while admission goes by day, so the days are laid out in the
  // administration's own time zone.
  const Zone zone = time_zone_of(begin_read(*shop.engine, system_context()));
  auto on = [&](std::int32_t day, std::int64_t hour) {
    // Timestamps count microseconds, and an hour is 3,600,000,000 of them: hour 10 lies
    // 36,000,000,000 after the start of the local day.
    return Value::Timestamp{start_of_local_day(day, zone) + hour * 3'600'000'000};
  };
  // This event began two days ago and ends at 18:00 today. The scans below must be admitted at
  // whatever hour the test runs, so the whole last day has to count. The other two events lie just
  // outside, starting tomorrow and ending yesterday.
  const std::uint64_t now = shop.event("Nu", {{"start", on(today - 2, 10)}, {"end", on(today, 18)}});
  const std::uint64_t later = shop.event("Straks", {{"start", on(today + 1, 10)}, {"end", on(today + 3, 18)}});
  const std::uint64_t past = shop.event("Toen", {{"start", on(today - 3, 10)}, {"end", on(today - 1, 18)}});
  auto registration = [&](std::uint64_t event, std::string_view barcode, std::string_view state) {
    return shop.insert("registration", {{"event", ref(event)},
                                        {"attendee", text("Gast")},
                                        {"barcode", Value::Checked{std::string(barcode)}},
                                        {"state", shop.choice("registration", "state", state)}});
  };
  const std::uint64_t guest = registration(now, "R-NOW", "registered");
  // Going out comes first to show that it leaves the registration as it was. Only the scan going
  // in marks it attended and notes the time, after which a second entry is refused.
  EXPECT_EQ(scan_of(shop, "R-NOW", R"(, "direction": "out")"), "admitted");
  EXPECT_EQ(shop.word("registration", guest, "state"), "registered");
  EXPECT_EQ(scan_of(shop, "R-NOW"), "admitted");
  EXPECT_EQ(shop.word("registration", guest, "state"), "attended");
  EXPECT_NE(shop.word("registration", guest, "attended"), "-");
  EXPECT_EQ(scan_of(shop, "R-NOW"), "already_used");
  EXPECT_EQ(scan_of(shop, "R-NOW", R"(, "direction": "out")"), "admitted");

  registration(later, "R-LATER", "registered");
  registration(past, "R-PAST", "registered");
  registration(now, "R-WAIT", "waiting");
  registration(now, "R-OFF", "cancelled");
  EXPECT_EQ(scan_of(shop, "R-LATER"), "not_yet_valid");
  EXPECT_EQ(scan_of(shop, "R-PAST"), "expired");
  // A guest on the waiting list has no place yet and gets the same result as a barcode that nobody
  // holds, whereas a cancelled registration is named as such.
  EXPECT_EQ(scan_of(shop, "R-WAIT"), "unknown");
  EXPECT_EQ(scan_of(shop, "R-OFF"), "cancelled");
}

TEST(AdmissionScan, WhoHoldsTheCodeAndWhatIsLogged) {
  EventShop shop;
  // Two codes are each held twice to show the order of the search: SAME-1 is on a ticket and a
  // pass, and the ticket wins; SAME-2 is on a pass and a registration, and the pass wins. The log
  // refers to the winner alone.
  const std::uint64_t ticket = shop.insert("admission_ticket", {{"barcode", Value::Checked{"SAME-1"}}, {"persons", whole(1)}});
  shop.insert("admission_pass", {{"barcode", Value::Checked{"SAME-1"}}, {"valid", Value::Validity{shop.today(), std::nullopt}}});
  const std::uint64_t pass = shop.insert("admission_pass", {{"barcode", Value::Checked{"SAME-2"}},
                                                            {"valid", Value::Validity{shop.today(), std::nullopt}}});
  shop.insert("registration", {{"event", ref(shop.event("Dubbel"))}, {"attendee", text("Gast")},
                               {"barcode", Value::Checked{"SAME-2"}}});
  EXPECT_EQ(scan_of(shop, "SAME-1", R"(, "gate": "Noord")"), "admitted");
  std::uint64_t last = shop.ids_of("admission_scan").back();
  EXPECT_EQ(shop.word("admission_scan", last, "ticket"), "#" + std::to_string(ticket));
  EXPECT_EQ(shop.word("admission_scan", last, "pass"), "-");
  EXPECT_EQ(shop.word("admission_scan", last, "gate"), "Noord");
  EXPECT_EQ(scan_of(shop, "SAME-2"), "admitted");
  last = shop.ids_of("admission_scan").back();
  EXPECT_EQ(shop.word("admission_scan", last, "pass"), "#" + std::to_string(pass));
  EXPECT_EQ(shop.word("admission_scan", last, "registration"), "-");

  // An unknown barcode is a result and not an error: the action succeeds, and the log keeps the
  // code as scanned together with the time.
  EXPECT_EQ(scan_of(shop, "NOBODY"), "unknown");
  last = shop.ids_of("admission_scan").back();
  EXPECT_EQ(shop.word("admission_scan", last, "barcode"), "NOBODY");
  EXPECT_NE(shop.word("admission_scan", last, "scanned"), "-");

  // Refusals write nothing.
  const std::size_t logged = shop.ids_of("admission_scan").size();
  // A barcode that is missing or malformed fails the action itself, so unlike the unknown code
  // above it leaves no row in the log.
  EXPECT_EQ(shop.act("scan", std::nullopt, "{}"), required_body("barcode"));
  EXPECT_NE(shop.act("scan", std::nullopt, R"({"barcode": "abc"})").find(R"("code":"invalid")"), std::string::npos);
  EXPECT_EQ(shop.ids_of("admission_scan").size(), logged);
}

TEST(AdmissionScan, NoLogNoScan) {
  // This release has the ticket table and the scan action but no table to log scans in. The
  // barcode "abc", refused as invalid in the test above, now gets the missing answer, so the log
  // table is checked before the barcode.
  Bookings shop(modules_with({49}), bookings_release_text(R"({"admission_ticket": {"columns": {
    "barcode": {"type": "Barcode"}, "persons": {"type": "Integer"}}}})", R"({"scan": {}})"));
  EXPECT_EQ(shop.act("scan", std::nullopt, R"({"barcode": "abc"})"), kMissingBody);
}

}  // namespace
}  // namespace tarnivel
