/*
 * Checks the attendee list and the event result by comparing their answers with exact JSON text.
 * Each test fills a shop of its own with events and registrations in mixed states, then asks for
 * the report with and without an event. The expected text is built from the ids the shop handed
 * out, so rows must be written before it is put together. Unknown events give an empty list, while
 * a parameter that is malformed, or missing where it is required, gives a refusal.
 */
#include "logic/events/events_reports.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::events_reports_test {
namespace {

using namespace events_test;

TEST(AttendeeList, ByNameWithoutTheCancelled) {
  EventShop shop;
  const std::uint64_t event = shop.event("Lezing");
  const std::uint64_t other = shop.event("Ander");
  // The names go in as b, a, A and are expected as a, A, b. Plain byte order would put "A" first,
  // so the sort must not rest on it.
  const std::uint64_t b = shop.registered(event, std::nullopt, "b", "waiting");
  const std::uint64_t a = shop.registered(event, std::nullopt, "a", "registered", shop.booker);
  const std::uint64_t upper = shop.registered(event, std::nullopt, "A", "no_show");
  shop.registered(event, std::nullopt, "Aa", "cancelled");
  shop.registered(other, std::nullopt, "Elders");
  ASSERT_TRUE(shop.change("registration", a, {{"email", Value::Checked{"a@example.nl"}}}));

  // Builds one expected row. Email and booker are pasted in without quotes so that a caller can
  // pass null, which means a real email must bring its own quotes. The barcode is read back from
  // the shop because the test doesn't choose it.
  auto line = [&](std::uint64_t id, const char* name, const char* email, const char* state, const char* booker) {
    return std::string("[\"") + name + "\"," + email + ",null,null,\"" + state + "\",\"" +
           shop.word("registration", id, "barcode") + "\"," + booker + "]";
  };
  EXPECT_EQ(shop.report_rows("attendee_list", R"({"event": )" + std::to_string(event) + "}"),
            "[" + line(a, "a", R"("a@example.nl")", "registered", std::to_string(shop.booker).c_str()) + "," +
                line(upper, "A", "null", "no_show", "null") + "," + line(b, "b", "null", "waiting", "null") + "]");
  EXPECT_EQ(shop.report_rows("attendee_list", R"({"event": 999})"), "[]");
  EXPECT_EQ(shop.report_rows("attendee_list"), required_body("event"));
  EXPECT_EQ(shop.report_rows("attendee_list", R"({"event": -1})"), invalid_body("event", "an id"));
}

TEST(EventResult, CountsPerStateAndTheRevenueOfTheirLines) {
  EventShop shop;
  const std::uint64_t event = shop.event("Concert", {{"seats", whole(10)}});
  // This event has no seats and no registrations: its seats come out as null, but its revenue as
  // "0.00".
  const std::uint64_t draft = shop.insert("event", {{"name", text("Later")}, {"start", at("2026-06-01T08:00:00Z")},
                                                    {"end", at("2026-06-01T16:00:00Z")}});
  const std::uint64_t ticket = shop.ticket_type(event, "Zaal", "12.50");
  // Anna is the only one given a booker, and the expected revenue is her single line of 12.50.
  const std::uint64_t paid = shop.registered(event, ticket, "Anna", "registered", shop.booker);
  shop.registered(event, ticket, "Bram", "attended");
  shop.registered(event, ticket, "Cas", "no_show");
  shop.registered(event, ticket, "Dirk", "waiting");
  shop.registered(event, ticket, "Eva", "unconfirmed");
  shop.registered(event, ticket, "Fien", "cancelled");
  // The invoice is sent, then the registration is cancelled: its line stays and counts.
  const std::uint64_t invoice = shop.ids_of("sales_document").front();
  ASSERT_TRUE(shop.change("sales_document", invoice, {{"state", shop.choice("sales_document", "state", "sent")}}));
  ASSERT_TRUE(shop.run("cancel_registration", paid));

  // Anna and Fien make the 2 cancelled, which leaves 0 registered. Eva, unconfirmed, appears in
  // none of the counts.
  const std::string concert = "[" + std::to_string(event) + R"(,10,0,1,1,1,2,"12.50"])";
  const std::string later = "[" + std::to_string(draft) + R"(,null,0,0,0,0,0,"0.00"])";
  EXPECT_EQ(shop.report_rows("event_result"), "[" + concert + "," + later + "]");
  EXPECT_EQ(shop.report_rows("event_result", R"({"event": )" + std::to_string(draft) + "}"), "[" + later + "]");
  EXPECT_EQ(shop.report_rows("event_result", R"({"event": 999})"), "[]");

  auto answer = shop.report("event_result");
  ASSERT_TRUE(answer);
  std::vector<std::string> keys;
  for (const boost::json::value& column : answer->at("columns").as_array()) {
    keys.emplace_back(column.at("key").as_string());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "seats", "registered", "attended", "no_show", "waiting",
                                            "cancelled", "revenue"}));
  // A count's label is the translation key of the state it counts, not a text of the report's own.
  EXPECT_EQ(answer->at("columns").as_array()[2].at("label"), "tables.registration.state.registered");
}

}  // namespace
}  // namespace tarnivel
