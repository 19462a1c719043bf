// Service contracts: numbering, planning one visit job per due contract and moving its
// next visit on, and the list of contracts that are due.
#include <gtest/gtest.h>

#include "logic/transport/service_contracts.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::service_contracts_test {
namespace {

using namespace transport_test;

// A recurrence of `count` units, with its other two fields left at 0 and unset.
Value every(std::uint16_t count, TimeUnit unit) {
  return Value::Recurrence{RecurrenceData{count, unit, 0, std::nullopt}};
}

// The customer lives at a full address, so a contract without an object still has somewhere to
// visit. Tests that need a missing address bring their own customer.
class ServiceContracts : public ::testing::Test {
 protected:
  void SetUp() override {
    home = place("Dorpsstraat", "3", "7411 AB", "Deventer", "NL");
    customer = depot.relation_at("Familie Bakker", home);
  }
  // The defaults describe a contract that can be planned: active, with a customer, and valid from
  // 2026-01-01 without an end. No interval is set, which makes the visits yearly. `cells`
  // overrides any of this in a second change.
  std::uint64_t contract(std::string_view next_visit, Cells cells = {}) {
    const std::uint64_t id = depot.insert(
        "service_contract", {{"valid", Value::Validity{day_number("2026-01-01"), std::nullopt}},
                             {"customer", ref(customer)}, {"next_visit", day(next_visit)}, {"active", yes()}});
    if (cells.size() > 0) {
      EXPECT_TRUE(depot.change("service_contract", id, cells));
    }
    return id;
  }
  Value next_of(std::uint64_t id) { return depot.cell_of("service_contract", id, "next_visit"); }
  // The run takes no record id, because it goes through the contracts itself. Today is fixed at
  // 2026-06-01, so `until` is what a test varies to decide which contracts are due.
  std::expected<void, ApiError> plan(std::string_view until) {
    return depot.call_on(plan_contract_visits, "2026-06-01", std::nullopt, R"({"until": ")" + std::string(until) + "\"}");
  }
  // Finds the jobs by their link back to the contract, so jobs that one run makes for other
  // contracts do not count.
  std::vector<std::uint64_t> jobs_of(std::uint64_t contract_id) {
    std::vector<std::uint64_t> ids;
    const Table& t = depot.table("job").table;
    for (const Row& row : depot.rows("job"))
      if (cell(t, row, "contract") == ref(contract_id)) ids.push_back(row.id);
    return ids;
  }

  Depot depot;
  Value home;
  std::uint64_t customer = 0;
};

TEST_F(ServiceContracts, ContractsAreNumberedByTheStartOfTheirValidity) {
  // The year comes from the start of the validity, 2025-11-01, and no customer or visit date is
  // needed to get a number.
  const std::uint64_t id = depot.insert(
      "service_contract", {{"valid", Value::Validity{day_number("2025-11-01"), std::nullopt}}});
  EXPECT_EQ(serial(depot.cell_of("service_contract", id, "number")), "SC2025-0001");
}

TEST_F(ServiceContracts, ADueContractGetsOneVisitJobAndMovesOn) {
  const std::uint64_t boiler = depot.insert("object", {{"name", text("CV-ketel")},
                                                       {"address", place("Fabriekslaan", "8", "7411 CD", "Deventer", "NL")}});
  // Due exactly on the `until` date, which is included; the next contract falls one day later and
  // is left alone.
  const std::uint64_t due = contract("2026-06-30", {{"object", ref(boiler)},
                                                    {"kind", depot.choice("service_contract", "kind", "inspection")},
                                                    {"interval", depot.choice("service_contract", "interval", "quarterly")}});
  const std::uint64_t tomorrow = contract("2026-07-01");
  // Long overdue, so being inactive is what keeps it from getting a job.
  const std::uint64_t inactive = contract("2026-05-01", {{"active", Value::Boolean{false}}});
  ASSERT_TRUE(plan("2026-06-30"));

  const std::vector<std::uint64_t> jobs = jobs_of(due);
  ASSERT_EQ(jobs.size(), 1u);
  const auto job = [&](std::string_view column) { return depot.cell_of("job", jobs[0], column); };
  EXPECT_EQ(job("customer"), ref(customer));
  EXPECT_EQ(job("object"), ref(boiler));
  // The object's own address goes before the customer's home address.
  EXPECT_EQ(job("address"), place("Fabriekslaan", "8", "7411 CD", "Deventer", "NL"));
  EXPECT_EQ(job("description"), text("SC2026-0001 inspection"));
  // The job asks for the date the contract had before it moved on, not for the day of the run.
  EXPECT_EQ(job("requested"), day("2026-06-30"));
  EXPECT_EQ(serial(job("number")), "WB2026-0001");
  EXPECT_EQ(depot.choice_of("job", jobs[0], "state"), "open");
  // One quarter after 2026-06-30. The step starts from the planned date, so running on 1 June does
  // not shift the rhythm.
  EXPECT_EQ(next_of(due), day("2026-09-30"));

  EXPECT_TRUE(jobs_of(tomorrow).empty());
  EXPECT_EQ(next_of(tomorrow), day("2026-07-01"));
  EXPECT_TRUE(jobs_of(inactive).empty());
}

TEST_F(ServiceContracts, TheIntervalComesFromTheFrequencyElseTheIntervalChoice) {
  const auto interval = [&](std::string_view name) { return depot.choice("service_contract", "interval", name); };
  struct Case {
    const char* next;
    std::vector<std::pair<std::string_view, Value>> cells;
    const char* moved;
  };
  // The cases cover clamping 31 January to 28 February, the yearly default when nothing is set, a
  // frequency of two weeks beating a monthly interval, and a frequency with count 0 that steps as
  // one month.
  const std::vector<Case> cases = {
      {"2026-01-31", {{"interval", interval("monthly")}}, "2026-02-28"},
      {"2026-01-31", {{"interval", interval("half_yearly")}}, "2026-07-31"},
      {"2026-01-15", {{"interval", interval("yearly")}}, "2027-01-15"},
      {"2026-01-15", {}, "2027-01-15"},
      {"2026-01-15", {{"interval", interval("monthly")}, {"frequency", every(2, TimeUnit::Week)}}, "2026-01-29"},
      {"2026-01-15", {{"frequency", every(0, TimeUnit::Month)}}, "2026-02-15"},
  };
  std::vector<std::uint64_t> ids;
  for (const Case& c : cases) {
    // The ids keep the order of the cases, so `ids[2]` is the third contract booked and carries
    // number SC2026-0003.
    ids.push_back(contract(c.next));
    if (!c.cells.empty()) {
      EXPECT_TRUE(depot.change_cells("service_contract", ids.back(), c.cells));
    }
  }
  // `until` reaches the latest starting date, 31 January, so one run moves each case exactly once.
  ASSERT_TRUE(plan("2026-01-31"));
  for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(next_of(ids[k]), day(cases[k].moved)) << k;

  // Without a kind the visit is "maintenance".
  EXPECT_EQ(depot.cell_of("job", jobs_of(ids[2])[0], "description"), text("SC2026-0003 maintenance"));
}

TEST_F(ServiceContracts, OneJobPerRunHoweverFarBehind) {
  const std::uint64_t behind = contract("2026-01-10", {{"interval", depot.choice("service_contract", "interval", "monthly")}});
  // After the first run the next visit, 2026-02-10, is still before `until`, yet it waits for the
  // next run. The third run brings the contract to 2026-04-10, past `until`.
  for (const char* next : {"2026-02-10", "2026-03-10", "2026-04-10"}) {
    ASSERT_TRUE(plan("2026-03-31"));
    EXPECT_EQ(next_of(behind), day(next));
  }
  EXPECT_EQ(jobs_of(behind).size(), 3u);
}

// Visits stepped by whole months keep the day they run on, clamped to each month's end on
// its own: after a clamped 28 February comes 31 March, not 28 March.
TEST_F(ServiceContracts, MonthStepsKeepTheDayOfTheMonthAcrossRuns) {
  const std::uint64_t monthly = contract("2026-01-31", {{"interval", depot.choice("service_contract", "interval", "monthly")}});
  // A yearly step from 29 February lands on the 28th in 2029, 2030 and 2031 and must find the 29th
  // again in 2032.
  const std::uint64_t leap_day = contract("2028-02-29", {{"frequency", every(1, TimeUnit::Year)}});
  // Three months from 31 August give 30 November and then 28 February, so two clamped dates in a
  // row must not lose the 31st.
  const std::uint64_t quarterly = contract("2026-08-31", {{"frequency", every(3, TimeUnit::Month)}});
  const std::vector<std::pair<std::uint64_t, std::vector<const char*>>> expected = {
      {monthly, {"2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31"}},
      {leap_day, {"2029-02-28", "2030-02-28", "2031-02-28", "2032-02-29"}},
      {quarterly, {"2026-11-30", "2027-02-28", "2027-05-31", "2027-08-31"}},
  };
  for (std::size_t run = 0; run < 4; ++run) {
    // The same distant `until` keeps the contracts due in all four runs, and a run moves each by
    // one step.
    ASSERT_TRUE(plan("2032-12-31"));
    for (const auto& [id, nexts] : expected) EXPECT_EQ(next_of(id), day(nexts[run])) << id << " run " << run;
  }
}

TEST_F(ServiceContracts, OutsideItsValidityOrWithoutCustomerAContractStaysDue) {
  // The visit of 1 March falls one day after this validity ends and one day before the next
  // contract's begins. The run is on 1 June, when the second one is valid, so the date of the
  // visit is what counts.
  const std::uint64_t ended = contract("2026-03-01", {{"valid", Value::Validity{day_number("2025-01-01"), day_number("2026-02-28")}}});
  const std::uint64_t not_yet = contract("2026-03-01", {{"valid", Value::Validity{day_number("2026-03-02"), std::nullopt}}});
  const std::uint64_t nobody = contract("2026-03-01", {{"customer", Value{}}});
  // The run succeeds: these contracts are skipped without a refusal, and their dates do not move.
  ASSERT_TRUE(plan("2026-03-31"));
  for (std::uint64_t id : {ended, not_yet, nobody}) {
    EXPECT_TRUE(jobs_of(id).empty()) << id;
    EXPECT_EQ(next_of(id), day("2026-03-01")) << id;
  }
  // The due list does not look at validity or customer, so the skipped contracts stay visible
  // there.
  auto due = depot.report_on(contract_visits_due, "2026-03-11", R"({"until": "2026-03-31"})");
  ASSERT_TRUE(due);
  EXPECT_EQ(due->rows.size(), 3u);
}

TEST_F(ServiceContracts, TheVisitAddressFallsBackOnTheCustomerAndIsRequired) {
  // The customer's visit address beats an earlier postal one.
  const std::uint64_t office = depot.relation_at("Kantoor Noord", place("Postbus", "12", "7400 AA", "Deventer", "NL"), "postal");
  depot.insert("address", {{"relation", ref(office)}, {"kind", depot.choice("address", "kind", "visit")},
                           {"address", place("Noordweg", "1", "7411 EF", "Deventer", "NL")}});
  const std::uint64_t bare_object = depot.insert("object", {{"name", text("Lift")}});
  const std::uint64_t id = contract("2026-03-01", {{"customer", ref(office)}, {"object", ref(bare_object)}});
  ASSERT_TRUE(plan("2026-03-01"));
  ASSERT_EQ(jobs_of(id).size(), 1u);
  EXPECT_EQ(depot.cell_of("job", jobs_of(id)[0], "address"), place("Noordweg", "1", "7411 EF", "Deventer", "NL"));
  // The object has no address to offer but is still linked to the job.
  EXPECT_EQ(depot.cell_of("job", jobs_of(id)[0], "object"), ref(bare_object));

  // A due contract that has no address to visit stops the whole run.
  const std::uint64_t placed = contract("2026-04-01");
  const std::uint64_t homeless = contract("2026-04-01", {{"customer", ref(depot.relation("Zwerver"))}});
  EXPECT_EQ(refusal_words(plan("2026-04-01")),
            "invalid address: the contract's object and customer have no address to visit");
  EXPECT_TRUE(jobs_of(placed).empty());
  EXPECT_EQ(next_of(placed), day("2026-04-01"));
  EXPECT_EQ(next_of(homeless), day("2026-04-01"));
  // A date that cannot be read is refused by argument name; the remaining text of the message is
  // left open.
  EXPECT_EQ(refusal_words(depot.call_on(plan_contract_visits, "2026-06-01", std::nullopt, R"({"until": "1 april"})"))
                .substr(0, 13),
            "invalid until");
}

TEST_F(ServiceContracts, TheDueListShowsHowLateEachContractIs) {
  const std::uint64_t late = contract("2026-03-01");
  // Due after today but before `until`, so it is listed with 0 days late and not with a negative
  // number.
  const std::uint64_t soon = contract("2026-03-12");
  // Booked after the contract of 12 March but listed before it: rows go by date, and equal dates
  // keep the order of entry.
  const std::uint64_t also_late = contract("2026-03-01");
  contract("2026-03-20");  // after until
  // A flag that was never filled in counts as not active.
  contract("2026-03-01", {{"active", Value{}}});
  auto due = depot.report_on(contract_visits_due, "2026-03-11", R"({"until": "2026-03-15"})");
  ASSERT_TRUE(due) << body(due.error());
  EXPECT_EQ(column_words(*due), (std::vector<std::string>{
                                    "contract tables.job.contract", "customer tables.service_contract.customer",
                                    "object tables.service_contract.object",
                                    "next_visit tables.service_contract.next_visit", "days_late -"}));
  const std::string who = ref_text(customer);
  EXPECT_EQ(row_texts(*due), (std::vector<std::string>{
                                 ref_text(late) + " | " + who + " | - | 2026-03-01 | 10",
                                 ref_text(also_late) + " | " + who + " | - | 2026-03-01 | 10",
                                 ref_text(soon) + " | " + who + " | - | 2026-03-12 | 0",
                             }));
  // Without until: what is due today.
  auto through_runner = depot.report("contract_visits_due", R"({"until": "2026-03-15"})");
  ASSERT_TRUE(through_runner) << body(through_runner.error());
  EXPECT_EQ((*through_runner)["rows"].as_array().size(), 3u);
  EXPECT_EQ(depot.report_on(contract_visits_due, "2026-03-11")->rows.size(), 2u);
}

TEST(ServiceContractsBare, RefuseWithoutTheirTablesAndColumns) {
  // Everything that planning needs except the validity; the second schema has that column but
  // lacks the job table. Either gap refuses the action.
  const char* without_valid = R"({"service_contract": {"columns": {"customer": {"type": "Integer"},
      "next_visit": {"type": "Date"}, "active": {"type": "Boolean"}}}, "job": {"columns": {"description": {"type": "Text"}}}})";
  const char* without_job = R"({"service_contract": {"columns": {"customer": {"type": "Integer"},
      "next_visit": {"type": "Date"}, "active": {"type": "Boolean"}, "valid": {"type": "Validity"}}}})";
  EXPECT_EQ(bare_action(without_valid, plan_contract_visits, std::nullopt), "missing");
  EXPECT_EQ(bare_action(without_job, plan_contract_visits, std::nullopt), "missing");
  EXPECT_EQ(bare_action("{}", plan_contract_visits, std::nullopt), "missing");
  // The list needs only the due date and the flag.
  EXPECT_EQ(bare_report(without_valid, contract_visits_due), "accepted");
  // Without the active flag the list refuses as well, although the due date is there.
  EXPECT_EQ(bare_report(R"({"service_contract": {"columns": {"next_visit": {"type": "Date"}}}})", contract_visits_due),
            "missing");
}

}  // namespace
}  // namespace tarnivel
