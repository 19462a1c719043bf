// Destroying a closed dossier: when its retention allows it, what is erased with it and
// what stays.
#include <gtest/gtest.h>

#include "engine/tables/table_trees.h"
#include "logic/care/care_fixture.h"
#include "logic/care/dossier_copy.h"
#include "logic/care/dossier_destruction.h"

namespace tarnivel::dossier_destruction_test {
namespace {

using namespace care_test;

// Sets up closed dossiers, runs the destruction on a chosen day and judges the outcome by the
// erased marks in the tables, not by the answer alone. Both helpers work on the same books, and a
// new fixture object is made for each test, so no test sees another's rows. The day is passed as
// text to each direct call, which keeps the retention cases independent of the clock.
class DossierDestruction : public ::testing::Test {
 protected:
  // The date goes in by a change of its own, because the commit hook dates a new dossier itself
  // and keeps a date that changes alone. ADD_FAILURE is used since an ASSERT macro returns void
  // and cannot stand in a function that returns the id.
  std::uint64_t closed_dossier(Value retention_until) {
    const std::uint64_t id = books.dossier({{"state", books.choice("dossier", "state", "closed")}});
    if (!books.change("dossier", id, {{"retention_until", std::move(retention_until)}})) ADD_FAILURE();
    return id;
  }
  // Opens a new read each time, so it sees what the latest commit left.
  bool erased(std::string_view table_name, std::uint64_t id) {
    auto reader = begin_read(*books.engine, system_context());
    return read_erased_mark(reader.snapshot(), books.table(table_name).number, id).has_value();
  }
  Dossiers books;
};

TEST_F(DossierDestruction, ErasesTheDossierWithItsEntriesPointsAndCopies) {
  const std::uint64_t dossier = books.dossier({{"state", books.choice("dossier", "state", "closed")}});
  const std::uint64_t entry = books.entry(dossier, "audiogram", {{"text", text("geheim")}});
  const std::uint64_t point = books.insert("audiogram_point", {{"entry", ref(entry)}, {"frequency", integer(500)}});
  // Set after the entry and the point, as adding either would push an earlier date on again.
  ASSERT_TRUE(books.change("dossier", dossier, {{"retention_until", day("2026-02-28")}}));
  ASSERT_TRUE(books.call_on(give_copy, "2026-03-01", dossier));
  const std::uint64_t copy = books.rows("attachment").front().id;
  const std::uint64_t other = books.dossier();
  const std::uint64_t response =
      books.insert("questionnaire_response", {{"about", any(books.table("dossier").number, dossier)}});

  auto done = books.call_on(destroy_dossier, "2026-03-01", dossier);
  ASSERT_TRUE(done) << body(done.error());
  EXPECT_TRUE(erased("dossier", dossier));
  EXPECT_TRUE(erased("dossier_entry", entry));
  EXPECT_TRUE(erased("audiogram_point", point));
  EXPECT_TRUE(erased("attachment", copy));
  EXPECT_FALSE(erased("dossier", other));
  // A row that only mentions the dossier keeps its mention.
  EXPECT_FALSE(erased("questionnaire_response", response));
  EXPECT_EQ(books.cell_of("questionnaire_response", response, "about"), any(books.table("dossier").number, dossier));
}

TEST_F(DossierDestruction, WaitsForTheRetentionUnlessTheClientAsks) {
  // The last day still counts as retention: until 2026-03-01 is refused on 2026-03-01 and goes on
  // 2026-03-02.
  const std::uint64_t kept = closed_dossier(day("2026-03-01"));
  auto refused = books.call_on(destroy_dossier, "2026-03-01", kept);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"retention","params":{"until":"2026-03-01"},"column":null})");
  EXPECT_EQ(refused.error().status, 409);
  EXPECT_FALSE(erased("dossier", kept));

  // Nothing but the JSON boolean true counts as the client's request; the text "true" and the
  // number 1 do not.
  const struct {
    const char* params;
    bool erases;
  } requests[] = {{R"({"request": "true"})", false}, {R"({"request": 1})", false}, {R"({"request": null})", false},
                  {R"({"request": false})", false}, {R"({"request": true})", true}};
  for (const auto& request : requests) {
    // With a date in 2040 the request alone decides, and each case needs a dossier that has not
    // been erased yet.
    const std::uint64_t id = closed_dossier(day("2040-01-01"));
    EXPECT_EQ(books.call_on(destroy_dossier, "2026-03-01", id, request.params).has_value(), request.erases)
        << request.params;
    EXPECT_EQ(erased("dossier", id), request.erases) << request.params;
  }

  // The day after, and a dossier without a retention date, go at once.
  EXPECT_TRUE(books.call_on(destroy_dossier, "2026-03-02", kept));
  const std::uint64_t undated = closed_dossier(Value());
  EXPECT_TRUE(books.call_on(destroy_dossier, "2026-03-01", undated));
  EXPECT_TRUE(erased("dossier", undated));
}

TEST_F(DossierDestruction, OnlyClosedDossiersThroughTheRunner) {
  const std::uint64_t active = books.dossier({{"state", books.choice("dossier", "state", "active")}});
  // Long past, so that the state is the one ground left for refusing.
  ASSERT_TRUE(books.change("dossier", active, {{"retention_until", day("2000-01-01")}}));
  auto refused = books.run("destroy_dossier", active);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "state");
  // An id without a dossier and a call without any id get the same answer.
  EXPECT_EQ(body(books.call_on(destroy_dossier, "2026-03-01", 999).error()), body(make_error(404, "missing")));
  EXPECT_EQ(body(books.call_on(destroy_dossier, "2026-03-01", std::nullopt).error()), body(make_error(404, "missing")));
}

}  // namespace
}  // namespace tarnivel
