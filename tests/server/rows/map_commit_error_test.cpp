// The answers that engine refusals become (logic/commit_error.h), as every server route
// gives them through commit_server_write.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/commit_error.h"
#include "types/api_error.h"

namespace tarnivel::map_commit_error_test {
namespace {

// A catalogue just large enough to give names to the numbers in the errors: table 0 is relation,
// with columns 0 to 2 and index 0, and table 1 is group, which needs no columns because no case
// names one of them. The order of both lists is part of the expected answers.
std::vector<Table> catalogue() {
  Table relation;
  relation.name = "relation";
  Column name;
  name.name = "name";
  name.ty = ColumnType{ColumnType::Kind::Text, ""};
  Column iban;
  iban.name = "iban";
  iban.ty = ColumnType::checked("Iban");
  Column parent;
  parent.name = "group";
  parent.ty = ColumnType::reference("group");
  relation.columns = {name, iban, parent};
  Index by_iban;
  by_iban.name = "by_iban";
  // Two columns, so that the unique case shows which one is reported: the answer names iban, the
  // first.
  by_iban.columns = {"iban", "name"};
  by_iban.kind.v = IndexKind::Ordered{true};
  relation.indexes = {by_iban};
  Table group;
  group.name = "group";
  return {relation, group};
}

struct Case {
  const char* label;
  EngineError error;
  std::uint16_t status;
  // The whole rendered text, so the order of the members counts too.
  const char* body;
};

TEST(MapCommitError, EveryRefusalHasItsAnswer) {
  const std::vector<Table> tables = catalogue();
  // In a column error such as Invalid{0, 4, 1} the numbers are table, row and column: row 4 of
  // relation, column 1, hence iban. In Unique the third number is an index. The unbalanced sum is
  // in hundredths, so -1250 reads -12.50. The locked date is in days since 1970-01-01: 56 years of
  // 365 days are 20440, and 14 leap days make 20454, which is 2026-01-01.
  const Case cases[] = {
      {"invalid", EngineError::Invalid{0, 4, 1, "not a Iban"}, 400,
       R"({"code":"invalid","params":{"type":"Iban","why":"not a Iban"},"column":"iban"})"},
      {"required", EngineError::Required{0, 4, 0}, 400, R"({"code":"required","params":{},"column":"name"})"},
      {"required past the columns", EngineError::Required{0, 4, 9}, 400,
       R"({"code":"required","params":{},"column":""})"},
      {"unique", EngineError::Unique{0, 4, 0}, 409,
       R"({"code":"unique","params":{"index":"by_iban"},"column":"iban"})"},
      {"single", EngineError::Single{0}, 409, R"({"code":"unique","params":{"index":"single"},"column":null})"},
      {"missing", EngineError::Missing{0, 4}, 404, R"({"code":"missing","params":{},"column":null})"},
      {"dangling", EngineError::Dangling{0, 4, 2, 42}, 400,
       R"({"code":"invalid","params":{"type":"Reference","why":"no row 42"},"column":"group"})"},
      {"other kind", EngineError::WrongKind{0, 4, 2, 42}, 400, R"({"code":"kind","params":{},"column":"group"})"},
      {"referenced", EngineError::Referenced{1, 3, {{0, 4}, {0, 9}}}, 409,
       R"({"code":"referenced","params":{},"column":null,"by":[{"table":"relation","id":4},{"table":"relation","id":9}]})"},
      {"moved", EngineError::Moved{0, 4, 17}, 409, R"({"code":"conflict","params":{},"column":null})"},
      {"closed", EngineError::ClosedPeriod{0, 4, 2026, 3}, 409,
       R"({"code":"closed","params":{"period":"2026-03"},"column":null})"},
      {"unbalanced", EngineError::Unbalanced{0, 4, -1250}, 409,
       R"({"code":"balance","params":{"sum":"-12.50"},"column":null})"},
      {"unbalanced by nothing", EngineError::Unbalanced{0, 4, 0}, 409,
       R"({"code":"empty","params":{},"column":null})"},
      {"locked", EngineError::Locked{0, 4, 20454}, 409,
       R"({"code":"locked","params":{"date":"2026-01-01"},"column":null})"},
      {"frozen", EngineError::Frozen{0, 4, "posted"}, 409,
       R"({"code":"state","params":{},"column":null,"state":"posted"})"},
      {"refused with a text", EngineError::Other{"a period is closed"}, 400,
       R"({"code":"invalid","params":{"why":"a period is closed"},"column":null})"},
      {"older software", EngineError::OlderSoftware{Version{2, 0}, Version{1, 0}}, 500,
       R"({"code":"unknown","params":{},"column":null})"},
      {"failed", EngineError::Failed{"the log: disk full"}, 500, R"({"code":"unknown","params":{},"column":null})"},
      // Kept in the log, seen once the page file takes it: a client must not send it again.
      {"kept",
       EngineError::Failed{"transaction 12 is in the log; the page file did not take it (x) and catches up",
                           EngineError::Logged::Yes, 12},
       202, R"({"code":"stored","params":{"tx":12},"column":null})"},
      // Not known to be in the log: never answered as stored.
      {"unknown", EngineError::Failed{"the log could not be flushed (x)", EngineError::Logged::Unknown}, 500,
       R"({"code":"unknown","params":{},"column":null})"},
  };
  // Expectations rather than assertions, so one wrong answer does not hide the ones after it; the
  // label tells which case failed.
  for (const Case& c : cases) {
    ApiError mapped = map_commit_error(tables, c.error);
    EXPECT_EQ(mapped.status, c.status) << c.label;
    EXPECT_EQ(render_error_body(mapped), c.body) << c.label;
  }
}

// A number past the end of its list must give an empty name, not a read outside the list, while
// the code and the other params stay as they are.
TEST(MapCommitError, NumbersTheCatalogueLacksGiveEmptyNames) {
  const std::vector<Table> tables = catalogue();
  // Table 7 does not exist, so neither the type nor the column has a name; the reason is passed on
  // as it stands.
  EXPECT_EQ(render_error_body(map_commit_error(tables, EngineError::Invalid{7, 1, 0, "x"})),
            R"({"code":"invalid","params":{"type":"","why":"x"},"column":""})");
  // Table 0 exists but has only index 0; without index 5 there is no first column to report
  // either.
  EXPECT_EQ(render_error_body(map_commit_error(tables, EngineError::Unique{0, 1, 5})),
            R"({"code":"unique","params":{"index":""},"column":""})");
}

}  // namespace
}  // namespace tarnivel
