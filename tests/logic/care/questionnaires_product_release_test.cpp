// Questionnaires on the release the product ships: staff sets up a scored questionnaire
// and sends it to a client; the owner, the only role that reads and writes the numbers
// and scores of the answers, records the client's answers twice, reads the scores over
// time and the results per question and option; staff copies the questionnaire with its
// questions and options.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/shipped_administration.h"

namespace tarnivel::questionnaires_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using logic_test::ref;

// Runs the questionnaire tables, hook, action and reports together through the shipped
// administration. The steps build on each other: the form and its questions first, then two
// filled-in responses, then the reports over them, and the copy last, so that the reports see a
// single questionnaire.
TEST(QuestionnairesInTheShippedRelease, ResponsesAreScoredReportedAndTheQuestionnaireCopied) {
  ShippedAdministration practice;
  const char* role = "staff";
  // Inserts a row under a role, staff unless told otherwise, and gives back its id. It uses EXPECT
  // because a fatal ASSERT cannot be used in a function that returns a value.
  auto made = [&](const char* table, const boost::json::object& row, const char* as = "staff") {
    auto inserted = practice.insert(as, table, row);
    EXPECT_TRUE(inserted) << table << " " << answer_text(inserted);
    return id_of(inserted);
  };
  // The rule sum makes the score of a response the total of its answer scores, which the expected
  // 9 and 5 further down rely on.
  const std::uint64_t form = made("questionnaire", {{"code", "PSK"}, {"name", "Klachtenlijst"}, {"scoring", "sum"}});
  const std::uint64_t pain = made("question", {{"questionnaire", form}, {"position", 1}, {"text", "Hoeveel pijn?"},
                                               {"kind", "scale"}, {"scale_min", 0}, {"scale_max", 10}});
  const std::uint64_t sleep = made("question", {{"questionnaire", form}, {"position", 2}, {"text", "Slaapt u goed?"},
                                                {"kind", "choice"}});
  const std::uint64_t well = made("question_option", {{"question", sleep}, {"position", 1}, {"text", "Ja"}, {"score", 0}});
  // The two options score 0 and 2, so the choice made shows up in the total of the response.
  const std::uint64_t badly = made("question_option", {{"question", sleep}, {"position", 2}, {"text", "Nee"}, {"score", 2}});
  const std::uint64_t client = made("relation", {{"kind", "client"}, {"name", "Jansen"}, {"is_person", true}});

  // Goes through one whole response: staff sends it, the owner writes an answer to each question,
  // and the action then completes it. The answers must come before the action, as the questions
  // are not marked optional here and completing a response checks the required ones.
  auto filled_in = [&](const char* pain_given, std::uint64_t sleep_option) {
    const std::uint64_t response = made("response", {{"questionnaire", form}, {"respondent", client},
                                                     {"sent", "2026-03-01T09:00:00Z"}, {"state", "sent"}});
    made("answer", {{"response", response}, {"question", pain}, {"number", pain_given}}, "owner");
    made("answer", {{"response", response}, {"question", sleep}, {"option", sleep_option}}, "owner");
    auto done = practice.run("owner", "fill_in", response);
    EXPECT_TRUE(done) << answer_text(done);
    return response;
  };
  // The pain number 7 plus the 2 of the option badly makes 9.
  const std::uint64_t first = filled_in("7", badly);
  // The pain number 5 plus the 0 of the option well makes 5, so the zero counts as a score and not
  // as a missing one.
  const std::uint64_t second = filled_in("5", well);
  EXPECT_EQ(practice.cell_of("response", first, "score"), Value(Value::Integer{9}));
  EXPECT_EQ(practice.cell_of("response", second, "score"), Value(Value::Integer{5}));

  // respondent, questionnaire, done, score: oldest first.
  auto scores = practice.report("owner", "scores_over_time", {{"respondent", client}, {"questionnaire", form}});
  ASSERT_TRUE(scores) << answer_text(scores);
  const boost::json::array& rows = scores->at("rows").as_array();
  // The count must hold before rows are read by index below.
  ASSERT_EQ(rows.size(), 2u) << answer_text(scores);
  EXPECT_EQ(rows[0].at(0), boost::json::value(client));
  EXPECT_EQ(rows[0].at(1), boost::json::value(form));
  // The done time was stamped when the action ran, so only its presence as text can be checked,
  // not its value.
  EXPECT_TRUE(rows[0].at(2).is_string());
  EXPECT_EQ(rows[0].at(3), 9);
  EXPECT_EQ(rows[1].at(3), 5);

  // question, option, count, mean of the numbers
  auto results = practice.report("owner", "questionnaire_results", {{"questionnaire", form}});
  ASSERT_TRUE(results) << answer_text(results);
  // The pain question has one group without an option: two answers, mean (7 + 5) / 2 = 6, written
  // as a string. The sleep question splits into a group per option with one answer each, and no
  // mean because those answers hold no number.
  EXPECT_EQ(boost::json::serialize(results->at("rows")),
            "[[" + std::to_string(pain) + R"(,null,2,"6"],[)" + std::to_string(sleep) + "," + std::to_string(well) +
                ",1,null],[" + std::to_string(sleep) + "," + std::to_string(badly) + ",1,null]]");

  // Staff may copy the form although it cannot read the scores, since the copy takes only the
  // questionnaire, its questions and options.
  auto copied = practice.run(role, "duplicate_questionnaire", form);
  ASSERT_TRUE(copied) << answer_text(copied);
  const std::vector<Row> forms = practice.rows("questionnaire");
  ASSERT_EQ(forms.size(), 2u);
  const std::uint64_t copy = forms.back().id;
  // No other form uses PSK-2, so the first suffix tried is free.
  EXPECT_EQ(practice.cell_of("questionnaire", copy, "code"), Value(Value::Code{"PSK-2"}));
  EXPECT_EQ(practice.choice_of("questionnaire", copy, "scoring"), "sum");
  std::vector<std::uint64_t> questions;
  // Picks out the questions that refer to the copy; the table now holds those of the source as
  // well.
  for (const Row& question : practice.rows("question"))
    if (practice.cell_of("question", question.id, "questionnaire") == ref(copy)) questions.push_back(question.id);
  // Guards the index 1 used in the loop below, which would otherwise read past the end.
  ASSERT_EQ(questions.size(), 2u);
  std::size_t options = 0;
  // Only the sleep question has options. Its copy is the second one found, as the questions are
  // copied in the order of the source, so both options must refer to it.
  for (const Row& option : practice.rows("question_option"))
    if (practice.cell_of("question_option", option.id, "question") == ref(questions[1])) ++options;
  EXPECT_EQ(options, 2u);
}

}  // namespace
}  // namespace tarnivel::questionnaires_product_release_test
