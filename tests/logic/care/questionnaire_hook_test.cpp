// The questionnaires hook: answer scores from options and numbers, the response's score
// by its questionnaire's rule, its sent and done times, and the required questions of a
// response that becomes done.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/questionnaire_hook.h"

namespace tarnivel::questionnaire_hook_test {
namespace {

using namespace care_test;
using Answer = std::vector<std::pair<std::string_view, Value>>;

// Provides a questionnaire administration and two readers for what the hook has written. The tests
// never call the hook by name: it works on the writes that respond, change and remove make.
class QuestionnaireHook : public ::testing::Test {
 protected:
  // The score as its owner sees it (it is restricted to the role owner).
  std::string score_of(std::string_view table, std::uint64_t id) {
    FoundTable t = books.table(table);
    // Reads the engine directly as a caller with all the roles of everyone(), so a restricted
    // score is not blanked before the comparison. A missing row gives the word gone, which cannot
    // be mistaken for the dash of an empty score.
    auto row = begin_read(*books.engine, logic_test::caller(everyone())).get_row(t.number, id);
    return row ? cell_words(cell(t.table, *row, "score")) : "gone";
  }
  // Throws when the response has no answer at all, so a lost answer fails the test instead of
  // reading a wrong row.
  std::uint64_t only_answer(std::uint64_t response) { return books.ids_where("answer", "response", ref(response)).at(0); }
  Surveys books;
};

// Runs one answer per response through the hook and compares the score it leaves, covering each
// source of a score and the cases that give none.
TEST_F(QuestionnaireHook, AnAnswerIsScoredByItsOptionOrByTheNumberOfANumberQuestion) {
  const std::uint64_t q = books.questionnaire("PHQ");
  const std::uint64_t choice = books.question(q, 1);
  const std::uint64_t scale = books.question(q, 2, "scale");
  const std::uint64_t number = books.question(q, 3, "number");
  const std::uint64_t open = books.question(q, 4, "text");
  const std::uint64_t scored = books.option(choice, 1, 2);
  // Leaves the score of the option empty, to show that a choice question does not fall back on the
  // number of the answer.
  const std::uint64_t unscored = books.option(choice, 2, std::nullopt);
  // A score given with the answer wins over the 2 of its option. Numbers are rounded to whole
  // scores with halves away from zero: 3.5 gives 4, -2.5 gives -3, and 2.4999999999 stays 2. A
  // skipped answer gets no score from its option, and a text question ignores its number.
  const struct {
    const char* name;
    Answer answer;
    const char* score;
  } cases[] = {
      {"option", {{"question", ref(choice)}, {"option", ref(scored)}}, "2"},
      {"own score", {{"question", ref(choice)}, {"option", ref(scored)}, {"score", integer(5)}}, "5"},
      {"option without score", {{"question", ref(choice)}, {"option", ref(unscored)}, {"number", quantity_of("3")}}, "-"},
      {"scale", {{"question", ref(scale)}, {"number", quantity_of("3.5")}}, "4"},
      {"negative half", {{"question", ref(number)}, {"number", quantity_of("-2.5")}}, "-3"},
      {"below half", {{"question", ref(number)}, {"number", quantity_of("2.4999999999")}}, "2"},
      {"text question", {{"question", ref(open)}, {"number", quantity_of("3")}}, "-"},
      {"skipped", {{"question", ref(choice)}, {"option", ref(scored)}, {"skipped", yes()}}, "-"},
  };
  for (const auto& c : cases) {
    // The first part is the outcome of the write and the second the id of the response, which is
    // needed to find the answer again.
    auto [answer, response] = books.respond(q, "in_progress", {c.answer});
    ASSERT_TRUE(answer) << c.name << ": " << body(answer.error());
    EXPECT_EQ(score_of("answer", only_answer(response)), c.score) << c.name;
    // The response starts as in_progress and never passes through sent, yet its sent time is
    // filled; the done time must wait for the state done.
    EXPECT_TRUE(books.cell_of("response", response, "sent").is<Value::Timestamp>()) << c.name;
    EXPECT_TRUE(books.cell_of("response", response, "done").is_null()) << c.name;
  }
}

// Each case builds its own questionnaire with two weighted number questions, answers both or none,
// and compares the score that the scoring rule gives.
TEST_F(QuestionnaireHook, TheResponseScoreFollowsTheRuleOverWeightedAnswerScores) {
  // With weights 1 and 2 the scores 3 and 4 add up to 3 + 8 = 11, and the average divides by the
  // total weight of 3. No answers make a sum of 0 but no average, and a total weight of 0 gives no
  // average either, as there is nothing to divide by.
  const struct {
    const char* scoring;
    std::int64_t first_weight, second_weight;
    bool answered;
    const char* score;
  } cases[] = {
      {"average", 1, 2, true, "4"},  // 11 / 3 rounds to 4
      {"sum", 1, 2, true, "11"},
      {"sum", 1, 1, false, "0"},
      {"average", 1, 1, false, "-"},
      {"average", 0, 0, true, "-"},
      {"none", 1, 2, true, "-"},
      // Weights that take the weighted sum out of 64 bits refuse the response's score.
      {"sum", std::int64_t{1} << 62, 1, true, "too large"},
      {"average", 2, std::int64_t{1} << 62, true, "too large"},
  };
  for (const auto& c : cases) {
    // The code joins the rule, the first weight and a letter for answered or not, which keeps it
    // different for every case in the one administration they share.
    const std::uint64_t q = books.questionnaire(std::string("Q-") + c.scoring + std::to_string(c.first_weight) +
                                                (c.answered ? "a" : "n"), c.scoring);
    // Both questions are optional here, so the cases without answers test the score alone.
    const std::uint64_t first = books.question(q, 1, "number", false, c.first_weight);
    const std::uint64_t second = books.question(q, 2, "number", false, c.second_weight);
    std::vector<Answer> answers;
    if (c.answered) {
      answers.push_back({{"question", ref(first)}, {"number", quantity_of("3")}});
      // A skipped answer with a score of its own still counts.
      answers.push_back({{"question", ref(second)}, {"score", integer(4)}, {"skipped", yes()}});
    }
    auto [answer, response] = books.respond(q, "in_progress", answers);
    // The limit is passed in the sum before any division: 3 times 2^62 is already more than 2^63 -
    // 1. The whole write is refused, so there is no score to read and the loop moves on.
    if (std::string_view(c.score) == "too large") {
      EXPECT_EQ(refusal(answer), "invalid score: too large") << c.scoring << " " << c.first_weight;
      continue;
    }
    ASSERT_TRUE(answer) << body(answer.error());
    EXPECT_EQ(score_of("response", response), c.score) << c.scoring << " " << c.first_weight;
  }
}

// Follows the check on required questions from two refusals to an accepted response, and then
// changes that response after it is done.
TEST_F(QuestionnaireHook, ADoneResponseNeedsAnAnswerToEveryRequiredQuestion) {
  const std::uint64_t q = books.questionnaire("INTAKE", "sum");
  // The question with position 7 is written before the one with position 2, so a refusal that
  // names question 2 shows that positions, not ids, decide which is named.
  const std::uint64_t late = books.question(q, 7);
  const std::uint64_t early = books.question(q, 2);
  books.question(q, 1, "choice", false);
  auto [refused, ignored] = books.respond(q, "done", {{{"question", ref(late)}, {"score", integer(1)}}});
  EXPECT_EQ(refusal(refused), "invalid state: question 2 is required and has no answer");
  // An answer row alone is not enough: marked as skipped, it leaves the required question
  // unanswered.
  auto [skipped, ignored2] = books.respond(q, "done", {{{"question", ref(late)}}, {{"question", ref(early)}, {"skipped", yes()}}});
  EXPECT_EQ(refusal(skipped), "invalid state: question 2 is required and has no answer");

  // Filled in through the action: `done` is stamped once, and a later change of a done
  // response does not check again but does score again.
  auto [sent, response] = books.respond(q, "sent", {{{"question", ref(late)}, {"score", integer(1)}},
                                                    {{"question", ref(early)}, {"score", integer(2)}}});
  ASSERT_TRUE(sent);
  EXPECT_TRUE(books.cell_of("response", response, "done").is_null());
  // The action moves the response to done, which sets off the check on required questions; both
  // have an answer now, so it goes through.
  auto filled = books.run("fill_in", response);
  ASSERT_TRUE(filled) << body(filled.error());
  // Kept to compare with the value after the later change, which must not stamp a new time.
  const Value done = books.cell_of("response", response, "done");
  EXPECT_TRUE(done.is<Value::Timestamp>());
  EXPECT_EQ(score_of("response", response), "3");
  // Removes the answer to a required question. The response is already done, so this is allowed,
  // and the score drops from 1 + 2 = 3 to 1.
  ASSERT_TRUE(books.remove("answer", books.ids_where("answer", "question", ref(early)).at(0)));
  EXPECT_EQ(score_of("response", response), "1");
  EXPECT_EQ(books.cell_of("response", response, "done"), done);
}

// A required question without a position still has to be named in the refusal, so its id stands in
// for the position.
TEST(QuestionnaireHookRelease, AQuestionWithoutAPositionIsNamedByItsIdFirst) {
  std::string tables = kQuestionnaireTables;
  const std::string required = R"("position": {"type": "Integer", "required": true}, "text": {"type": "Text", "required": true}, "kind")";
  // Rewrites the shared table text so that position is optional. If that text no longer holds the
  // searched fragment, find returns npos and replace throws, so the test cannot run on unchanged
  // tables unnoticed.
  tables.replace(tables.find(required), required.size(),
                 R"("position": {"type": "Integer"}, "text": {"type": "Text", "required": true}, "kind")");
  Surveys books(tables);
  const std::uint64_t q = books.questionnaire("X");
  books.question(q, 2);
  const std::uint64_t unplaced = books.question(q, std::nullopt);
  // Both questions are required and unanswered. The one without a position is named although it
  // was written later, so an empty position sorts before 2.
  auto [refused, ignored] = books.respond(q, "done", {});
  EXPECT_EQ(refusal(refused), "invalid state: question " + std::to_string(unplaced) + " is required and has no answer");
}

}  // namespace
}  // namespace tarnivel
