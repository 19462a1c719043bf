// Claims on the release the product ships: the bookkeeper of a practice claims two
// treatments on an insurer at the contracted tariff, submits the claim (booked as
// revenue), has it rejected, sends it again, settles it from the insurer's return with a
// shortfall written off, and reads the claims overview.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <optional>
#include <string>

#include "logic/core/shipped_administration.h"

namespace tarnivel::claims_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

struct Parties {
  std::uint64_t insurer = 0, patient = 0, code = 0;
};
// The insurer, a patient and a treatment code at the tariff, as the role enters them.
Parties enter_parties(ShippedAdministration& practice, const char* role, const char* tariff) {
  auto insurer = practice.insert(role, "relation", {{"kind", "client"}, {"name", "Zorgverzekeraar Noord"}});
  EXPECT_TRUE(insurer) << answer_text(insurer);
  auto patient = practice.insert(role, "relation", {{"kind", "client"}, {"name", "Jansen"}, {"is_person", true}});
  EXPECT_TRUE(patient) << answer_text(patient);
  auto code = practice.insert(role, "treatment_code",
                              {{"code", "1000"}, {"code_list", "104"}, {"name", "Zitting fysiotherapie"},
                               {"tariff", tariff}, {"valid", {{"from", "2020-01-01"}, {"to", nullptr}}}});
  EXPECT_TRUE(code) << answer_text(code);
  return {id_of(insurer), id_of(patient), id_of(code)};
}

TEST(ClaimsInTheShippedRelease, AClaimIsSubmittedRejectedResubmittedAndSettled) {
  ShippedAdministration practice;
  const char* role = "bookkeeper";
  const auto [insurer, patient, code] = enter_parties(practice, role, "40.00");
  auto contracted = practice.insert(role, "contracted_tariff",
                                    {{"payer", insurer}, {"treatment_code", code}, {"tariff", "35.00"},
                                     {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}}});
  ASSERT_TRUE(contracted) << answer_text(contracted);

  auto claim = practice.insert(role, "claim", {{"payer", insurer}, {"standard", "pm304"}, {"date", "2026-03-31"}});
  ASSERT_TRUE(claim) << answer_text(claim);
  const std::uint64_t id = id_of(claim);
  // No tariff given: the insurer's contracted one.
  auto line = practice.insert(role, "claim_line", {{"claim", id}, {"position", 1}, {"date", "2026-03-10"},
                                                   {"treatment_code", code}, {"quantity", "2"},
                                                   {"insured", patient}});
  ASSERT_TRUE(line) << answer_text(line);
  EXPECT_EQ(practice.cell_of("claim_line", id_of(line), "amount"), Value(Value::Amount{7000}));
  EXPECT_EQ(practice.cell_of("claim", id, "amount"), Value(Value::Amount{7000}));

  auto entry_lines = [&](const Value& entry) {
    std::vector<std::pair<std::uint64_t, std::int64_t>> booked;  // account, amount in cents (debit positive)
    if (!entry.is<Value::Reference>()) return booked;
    const FoundTable lines = practice.table("ledger_line");
    for (const Row& row : practice.rows("ledger_line")) {
      if (cell(lines.table, row, "entry") != entry) continue;
      booked.emplace_back(cell(lines.table, row, "account").get<Value::Reference>().id,
                          static_cast<std::int64_t>(cell_decimal(cell(lines.table, row, "amount"))));
    }
    return booked;
  };
  const std::uint64_t receivables = practice.shipped("ledger_account", "receivables");
  const std::uint64_t insurers = practice.shipped("ledger_account", "claims.insurers");
  auto submit = [&]() {
    auto submitted = practice.run(role, "submit_claim", id);
    ASSERT_TRUE(submitted) << answer_text(submitted);
    EXPECT_EQ(practice.choice_of("claim", id, "state"), "submitted");
    EXPECT_TRUE(practice.cell_of("claim", id, "submitted_on").is<Value::Timestamp>());
    const auto booked = entry_lines(practice.cell_of("claim", id, "entry"));
    EXPECT_EQ(booked, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{receivables, 7000}, {insurers, -7000}}));
  };
  submit();

  auto rejected = practice.run(role, "reject_claim", id);
  ASSERT_TRUE(rejected) << answer_text(rejected);
  EXPECT_EQ(practice.choice_of("claim", id, "state"), "rejected");
  auto again = practice.run(role, "resubmit_claim", id);
  ASSERT_TRUE(again) << answer_text(again);
  EXPECT_EQ(practice.choice_of("claim", id, "state"), "to_submit");
  EXPECT_TRUE(practice.cell_of("claim", id, "entry").is_null());
  submit();

  // The insurer grants 60.00 of the 70.00.
  auto answer = practice.insert(role, "claim_return", {{"claim", id}, {"received", "2026-04-15T08:00:00Z"},
                                                       {"code", "0000"}, {"granted", "60.00"}});
  ASSERT_TRUE(answer) << answer_text(answer);
  auto processed = practice.run(role, "process_returns", std::nullopt);
  ASSERT_TRUE(processed) << answer_text(processed);
  EXPECT_EQ(practice.choice_of("claim", id, "state"), "accepted");
  // Booked, reversed on rejection, booked again, and the 10.00 short written off: the
  // insurer owes what it granted.
  auto balance = [&](std::uint64_t account) {
    std::int64_t total = 0;
    const FoundTable lines = practice.table("ledger_line");
    for (const Row& row : practice.rows("ledger_line"))
      if (cell(lines.table, row, "account") == Value(Value::Reference{account}))
        total += static_cast<std::int64_t>(cell_decimal(cell(lines.table, row, "amount")));
    return total;
  };
  EXPECT_EQ(balance(receivables), 6000);
  EXPECT_EQ(balance(insurers), -6000);

  // payer, claims, amount, to_submit, submitted, accepted, rejected, paid
  auto overview = practice.report(role, "claims_overview", {{"from", "2026-01-01"}, {"to", "2026-12-31"}});
  ASSERT_TRUE(overview) << answer_text(overview);
  EXPECT_EQ(boost::json::serialize(overview->at("rows")),
            "[[" + std::to_string(insurer) + R"(,1,"70.00","0.00","0.00","70.00","0.00","0.00"]])");
}

// A submitted claim is posted; a write that sets it back to be submitted while its entry
// stands unreversed is refused, so that it is not posted twice. Rejecting it by a write
// does not reverse the entry either, so it is not resubmitted from there; paying it by a
// write stays the client's.
TEST(ClaimsInTheShippedRelease, APostedClaimIsNotSetBackToBePostedAgain) {
  ShippedAdministration practice;
  const char* role = "bookkeeper";
  const auto [insurer, patient, code] = enter_parties(practice, role, "40.00");
  auto claim = practice.insert(role, "claim", {{"payer", insurer}, {"standard", "pm304"}, {"date", "2026-03-31"}});
  ASSERT_TRUE(claim) << answer_text(claim);
  const std::uint64_t id = id_of(claim);
  auto line = practice.insert(role, "claim_line", {{"claim", id}, {"position", 1}, {"date", "2026-03-10"},
                                                   {"treatment_code", code}, {"quantity", "1"}, {"insured", patient}});
  ASSERT_TRUE(line) << answer_text(line);
  auto submitted = practice.run(role, "submit_claim", id);
  ASSERT_TRUE(submitted) << answer_text(submitted);
  const std::uint64_t receivables = practice.shipped("ledger_account", "receivables");
  auto receivable = [&]() {
    std::int64_t total = 0;
    const FoundTable lines = practice.table("ledger_line");
    for (const Row& row : practice.rows("ledger_line"))
      if (cell(lines.table, row, "account") == Value(Value::Reference{receivables}))
        total += static_cast<std::int64_t>(cell_decimal(cell(lines.table, row, "amount")));
    return total;
  };
  ASSERT_EQ(receivable(), 4000);

  const std::string refused =
      R"({"code":"invalid","params":{"type":"Enum","why":"a posted claim returns to to_submit only once reject_claim has reversed its entry"},"column":"state"})";
  struct Step {
    const char* what;
    const char* state;   // written by the client; none for an action
    const char* action;  // run instead of a write
    std::string refusal; // "" when it stands
    const char* after;
  };
  const Step steps[] = {
      {"set back to be submitted again", "to_submit", nullptr, refused, "submitted"},
      {"submitted a second time", nullptr, "submit_claim", R"({"code":"state","params":{},"column":null,"state":"submitted"})",
       "submitted"},
      {"rejected by a write", "rejected", nullptr, "", "rejected"},
      {"resubmitted with its entry standing", nullptr, "resubmit_claim", refused, "rejected"},
      {"back to submitted", "submitted", nullptr, "", "submitted"},
      {"accepted", nullptr, "accept_claim", "", "accepted"},
      {"set back from accepted", "to_submit", nullptr, refused, "accepted"},
      {"paid by a write", "paid", nullptr, "", "paid"},
      {"set back from paid", "to_submit", nullptr, refused, "paid"},
  };
  for (const Step& step : steps) {
    auto done = step.action != nullptr ? practice.run(role, step.action, id)
                                       : practice.change(role, "claim", id, {{"state", step.state}});
    EXPECT_EQ(done ? "" : answer_text(done), step.refusal) << step.what;
    EXPECT_EQ(practice.choice_of("claim", id, "state"), step.after) << step.what;
    EXPECT_EQ(receivable(), 4000) << step.what;
  }
}

// A rejected claim may not keep its receivable: when its entry's reversal cannot be
// booked (here a later release has hidden the ledger lines), rejecting it by hand or
// from a return that grants nothing fails, and the claim stays submitted with its entry.
TEST(ClaimsInTheShippedRelease, AReversalThatCannotBeBookedFailsTheRejection) {
  ShippedAdministration practice;
  const char* role = "bookkeeper";
  const auto [insurer, patient, code] = enter_parties(practice, role, "40.00");
  auto submitted = [&]() {
    auto claim = practice.insert(role, "claim", {{"payer", insurer}, {"standard", "pm304"}, {"date", "2026-03-31"}});
    EXPECT_TRUE(claim) << answer_text(claim);
    auto line = practice.insert(role, "claim_line", {{"claim", id_of(claim)}, {"position", 1}, {"date", "2026-03-10"},
                                                     {"treatment_code", code}, {"quantity", "1"}, {"insured", patient}});
    EXPECT_TRUE(line) << answer_text(line);
    auto done = practice.run(role, "submit_claim", id_of(claim));
    EXPECT_TRUE(done) << answer_text(done);
    return id_of(claim);
  };
  const std::uint64_t by_hand = submitted();
  const std::uint64_t returned = submitted();
  auto granted = practice.insert(role, "claim_return", {{"claim", returned}, {"received", "2026-04-15T08:00:00Z"},
                                                        {"code", "8001"}, {"granted", "0.00"}});
  ASSERT_TRUE(granted) << answer_text(granted);
  {
    auto hiding = begin_write(practice.engine(), practice.whole_view());
    hiding.alter_schema(SchemaChange{SchemaChange::HideTable{"ledger_line"}});
    ASSERT_TRUE(commit(std::move(hiding)));
  }
  const std::string number(practice.read(role, "claim", returned)->at("number").as_string());
  auto refusal = [](const std::string& why) {
    return R"({"code":"invalid","params":{"why":")" + why + R"("},"column":"entry"})";
  };
  struct Case {
    const char* action;
    std::optional<std::uint64_t> target;
    std::uint64_t claim;
    std::string answer;
  };
  const Case cases[] = {
      {"reject_claim", by_hand, by_hand, refusal("the entry cannot be reversed")},
      {"process_returns", std::nullopt, returned, refusal("claim " + number + ": the entry cannot be reversed")},
  };
  for (const Case& c : cases) {
    const Value entry = practice.cell_of("claim", c.claim, "entry");
    EXPECT_EQ(answer_text(practice.run(role, c.action, c.target)), c.answer) << c.action;
    EXPECT_EQ(practice.choice_of("claim", c.claim, "state"), "submitted") << c.action;
    EXPECT_EQ(practice.cell_of("claim", c.claim, "entry"), entry) << c.action;
    ASSERT_TRUE(entry.is<Value::Reference>()) << c.action;
    EXPECT_EQ(practice.choice_of("entry", entry.get<Value::Reference>().id, "state"), "final") << c.action;
  }
}

// Claim lines of 10^20 sessions at 10^16 each: a line holds its amount, but two of them
// leave the range. A claim's total is refused at the commit; the overview's sum in the
// report.
TEST(ClaimsInTheShippedRelease, SumsBeyondTheRangeAreTooLarge) {
  ShippedAdministration practice;
  const char* role = "bookkeeper";
  const auto [insurer, patient, code] = enter_parties(practice, role, "10000000000000000");
  auto claim = [&]() {
    auto made = practice.insert(role, "claim", {{"payer", insurer}, {"standard", "pm304"}, {"date", "2026-03-31"}});
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  };
  auto line = [&](std::uint64_t of, std::int64_t position) {
    return practice.insert(role, "claim_line", {{"claim", of}, {"position", position}, {"date", "2026-03-10"},
                                                {"treatment_code", code}, {"quantity", "100000000000000000000"},
                                                {"insured", patient}});
  };
  const std::uint64_t first = claim();
  auto held = line(first, 1);
  ASSERT_TRUE(held) << answer_text(held);
  EXPECT_EQ(answer_text(line(first, 2)), logic_test::too_large_text("amount", "Amount"));
  auto other = line(claim(), 1);
  ASSERT_TRUE(other) << answer_text(other);
  auto overview = practice.report(role, "claims_overview", {{"from", "2026-01-01"}, {"to", "2026-12-31"}});
  EXPECT_EQ(answer_text(overview), logic_test::too_large_text("amount"));
}

}  // namespace
}  // namespace tarnivel::claims_product_release_test
