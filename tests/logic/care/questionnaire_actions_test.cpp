// Copying a questionnaire with its questions and options under a free code.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/questionnaire_actions.h"

namespace tarnivel::questionnaire_actions_test {
namespace {

using namespace care_test;

// Gives the code as stored, with its case kept, so the checks below can tell A-3 from a-3.
std::string code_of(Surveys& books, std::uint64_t id) { return cell_words(books.cell_of("questionnaire", id, "code")); }

// The suffix starts at 2 and counts up past codes in use. Here a-2 blocks A-2 because case is
// ignored, so the copy becomes A-3.
TEST(DuplicateQuestionnaire, TheCopyTakesTheFirstFreeCodeWhateverTheCase) {
  Surveys books;
  const std::uint64_t source = books.questionnaire("A", "sum");
  books.questionnaire("a-2");
  auto copied = books.run("duplicate_questionnaire", source);
  ASSERT_TRUE(copied) << body(copied.error());
  const std::uint64_t copy = books.rows("questionnaire").back().id;
  EXPECT_EQ(code_of(books, copy), "A-3");
  EXPECT_EQ(books.choice_of("questionnaire", copy, "scoring"), "sum");
  // Copying a copy appends to its whole code and does not count its suffix up: A-3 gives A-3-2.
  ASSERT_TRUE(books.run("duplicate_questionnaire", copy));
  EXPECT_EQ(code_of(books, books.rows("questionnaire").back().id), "A-3-2");
}

TEST(DuplicateQuestionnaire, QuestionsAndOptionsAreCopiedUnderTheCopy) {
  Surveys books;
  const std::uint64_t source = books.questionnaire("PHQ");
  // The positions run against the order of writing, so the checks on the copy can tell id order
  // from position order.
  const std::uint64_t first = books.question(source, 2);
  const std::uint64_t second = books.question(source, 1, "scale");
  books.option(first, 1, 0);
  books.option(first, 2, 3);
  books.respond(source, "sent", {});
  ASSERT_TRUE(books.run("duplicate_questionnaire", source));
  const std::uint64_t copy = books.rows("questionnaire").back().id;

  const std::vector<std::uint64_t> questions = books.ids_where("question", "questionnaire", ref(copy));
  // Two questions under the copy, while the source keeps its own two below, shows that rows were
  // added and not moved.
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(cell_words(books.cell_of("question", questions[0], "position")), "2");  // in the source's id order
  EXPECT_EQ(books.choice_of("question", questions[1], "kind"), "scale");
  // The options must hang on the copied question; had they kept their old reference, this list
  // would be empty and the source question would have four.
  const std::vector<std::uint64_t> options = books.ids_where("question_option", "question", ref(questions[0]));
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(cell_words(books.cell_of("question_option", options[1], "score")), "3");
  EXPECT_EQ(books.ids_where("question", "questionnaire", ref(source)), (std::vector<std::uint64_t>{first, second}));
  EXPECT_EQ(books.ids_where("question_option", "question", ref(first)).size(), 2u);
  EXPECT_EQ(books.rows("response").size(), 1u);  // responses are not copied

  // An id without a questionnaire is refused as missing.
  auto gone = books.run("duplicate_questionnaire", 999);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
