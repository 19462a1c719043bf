// Field-service jobs: numbers and positions at commit, and the site-visit actions that
// stamp arrival, completion and the customer's signature.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/field_service_jobs.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::field_service_jobs_test {
namespace {

using namespace transport_test;

// Creates jobs, job lines and checklist items in a fixture release, then reads back what the
// commit filled in and what the actions wrote or refused. Most rows go in one commit at a time
// through the fixture's helpers; where numbering within a single transaction matters, a test adds
// the rows itself and commits them together. After a refusal the tests read the job again to see
// that nothing was changed. This constant is the lower-case form in which a signature of 64
// capitals is stored.
const std::string kSignature(64, 'a');

class FieldJobs : public ::testing::Test {
 protected:
  void SetUp() override { customer = depot.relation("Familie Bakker"); }
  std::uint64_t job(std::string_view requested = "2026-04-01") {
    return depot.insert("job", {{"requested", day(requested)}, {"customer", ref(customer)}});
  }
  // Inserts the item with only its job and sets the other cells in a second step, so the position
  // is given before any of them are there. A refused change fails the test.
  std::uint64_t item(std::uint64_t job_id, Cells cells) {
    const std::uint64_t id = depot.insert("checklist_item", {{"job", ref(job_id)}});
    if (cells.size() > 0) {
      EXPECT_TRUE(depot.change("checklist_item", id, cells));
    }
    return id;
  }
  Value at(std::uint64_t id, std::string_view column) { return depot.cell_of("job", id, column); }

  Depot depot;
  std::uint64_t customer = 0;
};

TEST_F(FieldJobs, JobsAreNumberedByTheYearTheyAreRequestedIn) {
  const FoundTable jobs = depot.table("job");
  auto w = depot.write();
  // Both rows wait in one transaction and get their numbers when it commits. Each takes the year
  // of its own requested date, so both are 0001 of their year.
  const std::uint64_t earlier = add_row(w, jobs.number, make_row(jobs.table, {{"requested", day("2025-12-30")}}));
  const std::uint64_t later = add_row(w, jobs.number, make_row(jobs.table, {{"requested", day("2026-01-02")}}));
  ASSERT_TRUE(depot.commit_answer(std::move(w)));
  EXPECT_EQ(serial(at(earlier, "number")), "WB2025-0001");
  EXPECT_EQ(serial(at(later, "number")), "WB2026-0001");
  // Continues the 2026 series from the number given in the earlier commit.
  const std::uint64_t next = job("2026-02-01");
  EXPECT_EQ(serial(at(next, "number")), "WB2026-0002");
  // A job keeps its number when its date moves.
  ASSERT_TRUE(depot.change("job", earlier, {{"requested", day("2027-01-01")}}));
  EXPECT_EQ(serial(at(earlier, "number")), "WB2025-0001");
}

TEST_F(FieldJobs, LinesAndChecklistItemsArePositionedWithinTheirJob) {
  const std::uint64_t first = job();
  const std::uint64_t second = job();
  const FoundTable lines = depot.table("job_line");
  auto w = depot.write();
  // The rows alternate between the jobs: a count over the whole transaction would give 1, 2, 3,
  // but each job counts its own lines, so a1 and b1 are both 1 and a2 is 2.
  const std::uint64_t a1 = add_row(w, lines.number, make_row(lines.table, {{"job", ref(first)}}));
  const std::uint64_t b1 = add_row(w, lines.number, make_row(lines.table, {{"job", ref(second)}}));
  const std::uint64_t a2 = add_row(w, lines.number, make_row(lines.table, {{"job", ref(first)}}));
  ASSERT_TRUE(depot.commit_answer(std::move(w)));
  // A position given at insert is kept as it is. The 7 belongs to the second job, so the next line
  // of the first still gets 3.
  const std::uint64_t b_far = depot.insert("job_line", {{"job", ref(second)}, {"position", Value::Integer{7}}});
  const std::uint64_t a3 = depot.insert("job_line", {{"job", ref(first)}});
  const auto position = [&](std::uint64_t id) { return depot.cell_of("job_line", id, "position"); };
  EXPECT_EQ(position(a1), Value::Integer{1});
  EXPECT_EQ(position(a2), Value::Integer{2});
  EXPECT_EQ(position(b1), Value::Integer{1});
  EXPECT_EQ(position(b_far), Value::Integer{7});
  EXPECT_EQ(position(a3), Value::Integer{3});
  // Checklist items count apart from lines: the job already has three lines, yet its first item is
  // at 1.
  const std::uint64_t check1 = item(first, {});
  const std::uint64_t check2 = item(first, {});
  EXPECT_EQ(depot.cell_of("checklist_item", check1, "position"), Value::Integer{1});
  EXPECT_EQ(depot.cell_of("checklist_item", check2, "position"), Value::Integer{2});
}

TEST_F(FieldJobs, ArrivalAndCompletionAreStampedOnce) {
  const std::uint64_t id = job();
  // Taken before the action runs, so that the stamp can be no earlier than this.
  const std::int64_t before = system_now_micros();
  ASSERT_TRUE(depot.run("start_job", id));
  const Value arrived = at(id, "arrived");
  ASSERT_TRUE(arrived.is<Value::Timestamp>());
  EXPECT_GE(arrived.get<Value::Timestamp>().micros, before);
  // A second start succeeds but leaves the first arrival standing.
  ASSERT_TRUE(depot.run("start_job", id));
  EXPECT_EQ(at(id, "arrived"), arrived);

  // A finish that was already filled in is kept by completion, while the state still moves to
  // done.
  ASSERT_TRUE(depot.change("job", id, {{"finished", when("2026-04-01T12:00:00Z")}}));
  ASSERT_TRUE(depot.run("complete_job", id));
  EXPECT_EQ(at(id, "finished"), when("2026-04-01T12:00:00Z"));
  EXPECT_EQ(depot.choice_of("job", id, "state"), "done");

  for (ActionHandler handler : {start_job, complete_job, sign_off})
    EXPECT_EQ(refusal_words(depot.call_on(handler, "2026-04-01", std::nullopt)), "missing");
  // A job that is gone leaves nothing to stamp.
  EXPECT_TRUE(depot.call_on(start_job, "2026-04-01", 999));
}

TEST_F(FieldJobs, OnlyARequiredItemNotDoneHoldsCompletionBack) {
  const std::uint64_t id = job();
  // Of the three items one is open but not required and one is done; neither holds the job back.
  // Only the third, required and still open, does.
  item(id, {{"required", Value::Boolean{false}}});
  item(id, {{"done", yes()}});
  const std::uint64_t must = item(id, {{"required", yes()}});
  auto refused = depot.run("complete_job", id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), documents_test::state_body("checklist"));
  // The refused action must leave no trace: the state is still open and no finish was stamped.
  EXPECT_EQ(depot.choice_of("job", id, "state"), "open");
  EXPECT_TRUE(at(id, "finished").is_null());
  // Another job's open item does not count.
  const std::uint64_t other = job();
  ASSERT_TRUE(depot.run("complete_job", other));
  EXPECT_TRUE(at(other, "finished").is<Value::Timestamp>());

  ASSERT_TRUE(depot.change("checklist_item", must, {{"done", yes()}}));
  ASSERT_TRUE(depot.run("complete_job", id));
  EXPECT_TRUE(at(id, "finished").is<Value::Timestamp>());
}

TEST_F(FieldJobs, SignOffStoresTheSignatureAndWhoSigned) {
  const std::uint64_t id = job();
  // The signature goes in as capitals and is read back in lower case. Signing also stamps the
  // finish of a job that had none.
  ASSERT_TRUE(depot.run("sign_off", id, R"({"signature":")" + std::string(64, 'A') + R"(","signed_by":"J. Bakker"})"));
  EXPECT_EQ(cell_text(at(id, "signature")), kSignature);
  EXPECT_EQ(at(id, "signed_by"), text("J. Bakker"));
  const Value finished = at(id, "finished");
  ASSERT_TRUE(finished.is<Value::Timestamp>());

  // Again without signed_by: a new signature, the signer cleared, the first finish kept.
  const std::string other(64, 'b');
  ASSERT_TRUE(depot.run("sign_off", id, R"({"signature":")" + other + R"("})"));
  EXPECT_EQ(cell_text(at(id, "signature")), other);
  EXPECT_TRUE(at(id, "signed_by").is_null());
  EXPECT_EQ(at(id, "finished"), finished);

  struct Case {
    const char* params;
    const char* refusal;
  };
  // An absent and a null signature are both refused as required; a text that is too short and a
  // number are refused as invalid.
  const Case cases[] = {
      {"{}", "required signature"},
      {R"({"signature": null})", "required signature"},
      {R"({"signature": "abc"})", "invalid signature"},
      {R"({"signature": 12})", "invalid signature"},
  };
  for (const Case& c : cases) {
    auto refused = depot.run("sign_off", id, c.params);
    ASSERT_FALSE(refused) << c.params;
    EXPECT_EQ(std::string(refused.error().code) + " " + refused.error().column().value_or(""), c.refusal) << c.params;
  }
  // The signature here is good and only signed_by has the wrong type. The whole call is refused,
  // so the signature stored before must still be there.
  EXPECT_FALSE(depot.run("sign_off", id, R"({"signature":")" + kSignature + R"(","signed_by":5})"));
  EXPECT_EQ(cell_text(at(id, "signature")), other);
  // Unlike start_job, which accepts a job that is gone, sign_off refuses it as missing.
  EXPECT_EQ(refusal_words(depot.call_on(sign_off, "2026-04-01", 999, R"({"signature":")" + kSignature + "\"}")),
            "missing");
}

}  // namespace
}  // namespace tarnivel
