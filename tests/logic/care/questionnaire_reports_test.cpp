// Scores of done responses over time, and the answers of done responses per question
// and option with the mean of their numbers.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/questionnaire_reports.h"

namespace tarnivel::questionnaire_reports_test {
namespace {

using namespace care_test;
using Answer = std::vector<std::pair<std::string_view, Value>>;

// Builds done responses with chosen times and turns a report into plain row texts, so each test
// can state its input and its expected rows side by side.
class QuestionnaireReports : public ::testing::Test {
 protected:
  // The reports show and filter done times by local day, so the zone must be fixed for the
  // expected dates to hold.
  QuestionnaireReports() { books.settings({{"time_zone", Value::TimeZone{"Europe/Amsterdam"}}}); }
  // Writes the answers while the response is in progress and only then makes it done, with a given
  // time or with none. A respondent of 0 stands for the default one of the administration.
  std::uint64_t done_at(std::uint64_t q, std::optional<std::string_view> when, std::vector<Answer> answers,
                        std::uint64_t respondent = 0) {
    auto [answer, id] = books.respond(q, "in_progress", std::move(answers),
                                      {{"respondent", ref(respondent ? respondent : books.respondent)}});
    EXPECT_TRUE(answer) << body(answer.error());
    EXPECT_TRUE(books.change("response", id, {{"state", books.choice("response", "state", "done")},
                                              {"done", when ? stamp(*when) : Value()}}));
    // The change to done stamps a time of its own when none is given, so an empty time needs a
    // second change that clears it afterwards.
    if (!when) {
      EXPECT_TRUE(books.change("response", id, {{"done", Value()}}));
    }
    return id;
  }
  // A refused report comes back as a single text with the body of its error, so callers can
  // compare or search it like rows; a test that only counts rows would count a refusal as one.
  std::vector<std::string> rows_of(ReportHandler handler, std::string_view params,
                                   std::vector<std::string> roles = everyone()) {
    auto report = books.report_on(handler, "2026-06-01", params, std::move(roles));
    if (!report) return {body(report.error())};
    return row_texts(*report);
  }
  Surveys books;
};

// Writes the responses out of time order and mixes in ones without a score or not yet done, to
// check the selection, the order and both filters.
TEST_F(QuestionnaireReports, ScoresOverTimeOldestDoneFirst) {
  const std::uint64_t phq = books.questionnaire("PHQ", "sum");
  const std::uint64_t other = books.questionnaire("GAD", "sum");
  const std::uint64_t unscored = books.questionnaire("OPEN");
  const std::uint64_t number = books.question(phq, 1, "number", false);
  const std::uint64_t gad_number = books.question(other, 1, "number", false);
  const std::uint64_t second_person = books.insert("relation", {{"name", text("Piet")}});
  const std::uint64_t late = done_at(phq, "2026-03-01T23:30:00Z", {{{"question", ref(number)}, {"number", quantity_of("7")}}});
  const std::uint64_t early = done_at(phq, "2026-01-01T10:00:00Z", {{{"question", ref(number)}, {"number", quantity_of("5")}}});
  // A done response with no time and no answers: its sum is 0, which is a score, so it is listed,
  // and its empty time puts it first.
  const std::uint64_t timeless = done_at(phq, std::nullopt, {});
  done_at(other, "2026-02-01T10:00:00Z", {{{"question", ref(gad_number)}, {"number", quantity_of("9")}}}, second_person);
  done_at(unscored, "2026-02-01T10:00:00Z", {});  // no score: not listed
  books.respond(phq, "in_progress", {{{"question", ref(number)}, {"number", quantity_of("1")}}});  // not done

  const std::string anna = ref_text(books.respondent), piet = ref_text(second_person);
  // 23:30 UTC on 1 March is 00:30 on 2 March in Amsterdam, one hour ahead in winter, so the last
  // row shows 2026-03-02.
  EXPECT_EQ(rows_of(scores_over_time, "{}"),
            (std::vector<std::string>{anna + " | " + ref_text(phq) + " | - | 0",
                                      anna + " | " + ref_text(phq) + " | 2026-01-01 | 5",
                                      piet + " | " + ref_text(other) + " | 2026-02-01 | 9",
                                      anna + " | " + ref_text(phq) + " | 2026-03-02 | 7"}));
  EXPECT_EQ(rows_of(scores_over_time, R"({"respondent": )" + std::to_string(second_person) + "}").size(), 1u);
  EXPECT_EQ(rows_of(scores_over_time, R"({"questionnaire": )" + std::to_string(phq) + "}").size(), 3u);
  // For a caller without the owner's role every score reads empty, and rows without a score are
  // not listed, so nothing remains.
  EXPECT_TRUE(rows_of(scores_over_time, "{}", {"staff"}).empty());  // the score is the owner's
  EXPECT_NE(rows_of(scores_over_time, R"({"respondent": "Anna"})")[0].find("invalid"), std::string::npos);
  (void)late, (void)early, (void)timeless;
}

// Spreads answers over options, numbers, empty rows and a skipped one, then checks the groups for
// all time, for one local day and for a reversed period. Groups follow the position of the
// question, so sleep comes before mood though it was written second.
TEST_F(QuestionnaireReports, ResultsGroupAnswersPerQuestionAndOption) {
  const std::uint64_t q = books.questionnaire("PHQ");
  const std::uint64_t mood = books.question(q, 2, "choice", false);
  const std::uint64_t sleep = books.question(q, 1, "number", false);
  const std::uint64_t calm = books.option(mood, 1, 0);
  const std::uint64_t tense = books.option(mood, 2, 1);
  done_at(q, "2026-03-01T23:30:00Z", {{{"question", ref(sleep)}, {"number", quantity_of("4")}},
                                      {{"question", ref(mood)}, {"option", ref(tense)}}});
  done_at(q, "2026-03-02T10:00:00Z", {{{"question", ref(sleep)}, {"number", quantity_of("5")}},
                                      {{"question", ref(mood)}, {"option", ref(calm)}}});
  // Neither answer holds an option or a number, but both are counted; the one for mood forms a
  // group with an empty option, ahead of the real options.
  done_at(q, "2026-03-03T10:00:00Z", {{{"question", ref(sleep)}}, {{"question", ref(mood)}}});
  // A skipped answer is not counted even though it names an option, so the count for calm stays at
  // 1.
  done_at(q, "2026-03-03T11:00:00Z", {{{"question", ref(mood)}, {"option", ref(calm)}, {"skipped", yes()}}});
  done_at(q, std::nullopt, {{{"question", ref(sleep)}, {"number", quantity_of("100")}}});  // never selected

  const std::string s = ref_text(sleep), m = ref_text(mood);
  EXPECT_EQ(rows_of(questionnaire_results, "{}"),
            (std::vector<std::string>{s + " | - | 3 | 3", m + " | - | 1 | -", m + " | " + ref_text(calm) + " | 1 | -",
                                      m + " | " + ref_text(tense) + " | 1 | -"}));
  // Done at 23:30 UTC is the next local day in Amsterdam.
  EXPECT_EQ(rows_of(questionnaire_results, R"({"from": "2026-03-02", "to": "2026-03-02"})"),
            (std::vector<std::string>{s + " | - | 2 | 4.5", m + " | " + ref_text(calm) + " | 1 | -",
                                      m + " | " + ref_text(tense) + " | 1 | -"}));
  // A period that ends before it begins is no error; no day lies in it, so the result is empty.
  EXPECT_TRUE(rows_of(questionnaire_results, R"({"from": "2026-03-03", "to": "2026-03-01"})").empty());
  // Without the owner's role the numbers read empty: counts stay, means go.
  EXPECT_EQ(rows_of(questionnaire_results, R"({"from": "2026-03-02", "to": "2026-03-02"})", {"staff"})[0],
            s + " | - | 2 | -");
}

// Means keep ten decimals: 10 / 3 is cut to 3.3333333333, 2 / 3 goes up to 0.6666666667, and -2 /
// 3 goes away from zero to -0.6666666667.
TEST_F(QuestionnaireReports, MeansAreRoundedAtTheTenthDecimal) {
  const struct {
    std::vector<const char*> numbers;
    const char* mean;
  } cases[] = {{{"3", "3", "4"}, "3.3333333333"}, {{"1", "1", "0"}, "0.6666666667"}, {{"-1", "-1", "0"}, "-0.6666666667"}};
  for (const auto& c : cases) {
    // The report below runs without a filter, so each case needs an administration of its own to
    // keep the answers of earlier cases out of its rows.
    Surveys fresh;
    const std::uint64_t q = fresh.questionnaire("Q");
    const std::uint64_t question = fresh.question(q, 1, "number", false);
    for (const char* n : c.numbers) {
      auto [answer, id] = fresh.respond(q, "done", {{{"question", ref(question)}, {"number", quantity_of(n)}}});
      ASSERT_TRUE(answer) << body(answer.error());
    }
    auto report = fresh.report_on(questionnaire_results, "2030-01-01", "{}");
    ASSERT_TRUE(report) << body(report.error());
    EXPECT_EQ(row_texts(*report), (std::vector<std::string>{ref_text(question) + " | - | 3 | " + c.mean}));
  }
}

// Numbers are stored Quantities that may reach the end of the range: a sum of them the
// mean cannot be taken of is refused as too large on `mean`.
TEST_F(QuestionnaireReports, ASumBeyondTheRangeIsTooLarge) {
  // One such number can be stored, but two added together pass the end of the range. The second
  // value does the same at the negative end.
  const i128 half = logic_test::kOverHalfTheRange;
  for (i128 number : {half, -half - 1}) {
    Surveys fresh;
    const std::uint64_t q = fresh.questionnaire("Q");
    const std::uint64_t question = fresh.question(q, 1, "number", false);
    // Each answer must be accepted by itself, so that the refusal can only come from adding them
    // up in the report.
    for (int i = 0; i < 2; ++i) {
      auto [answer, id] = fresh.respond(q, "done", {{{"question", ref(question)}, {"number", Value::Quantity{number}}}});
      ASSERT_TRUE(answer) << body(answer.error());
    }
    auto report = fresh.report_on(questionnaire_results, "2030-01-01", "{}");
    ASSERT_FALSE(report);
    // The whole report is refused, with the error on the mean column, instead of showing a wrapped
    // number.
    EXPECT_EQ(body(report.error()), logic_test::too_large_text("mean"));
  }
}

}  // namespace
}  // namespace tarnivel
