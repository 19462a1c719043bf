/*
 * Checks that each kind of engine refusal becomes the right HTTP status and JSON body. A refusal
 * carries numbers for its table, row and column, map_commit_error looks the names up in a
 * catalogue of two tables, and render_error_body writes the result, which is compared as exact
 * text.
 */
#include "logic/core/commit_error.h"

#include <gtest/gtest.h>

namespace tarnivel::commit_error_test {
namespace {

// The cases refer to positions, so the order here matters: invoice is table 0 and relation table
// 1, while number, date, relation and iban are columns 0 to 3 of invoice. A column added in
// between would shift the expected names.
std::vector<Table> tables() {
  Table invoice;
  invoice.name = "invoice";
  auto add = [&](std::string name, ColumnType type) {
    Column column;
    column.name = std::move(name);
    column.ty = std::move(type);
    invoice.columns.push_back(column);
  };
  add("number", {ColumnType::Kind::Text, {}});
  add("date", {ColumnType::Kind::Date, {}});
  add("relation", ColumnType::reference("relation"));
  add("iban", ColumnType::checked("Iban"));
  // The index covers two columns, but a unique refusal reports only the first of them, number, as
  // its column.
  invoice.indexes.push_back({"by_number", {"number", "date"}, {IndexKind::Ordered{true}}});
  Table relation;
  relation.name = "relation";
  return {invoice, relation};
}

TEST(CommitErrorMapping, EachRefusalItsAnswer) {
  using E = EngineError;
  struct Case {
    EngineError error;
    int status;
    const char* body;
  };
  // Some values are converted on the way. The sum -1250 is in cents and becomes "-12.50", while a
  // sum of 0 changes the code from balance to empty. Day 20454 counted from 1970-01-01 is
  // 2026-01-01. The text of Failed, with its file path, must not reach the body.
  const Case cases[] = {
      {E::Invalid{0, 4, 3, "not a Iban"}, 400,
       R"({"code":"invalid","params":{"type":"Iban","why":"not a Iban"},"column":"iban"})"},
      {E::Required{0, 4, 1}, 400, R"({"code":"required","params":{},"column":"date"})"},
      {E::Unique{0, 4, 0}, 409, R"({"code":"unique","params":{"index":"by_number"},"column":"number"})"},
      {E::Single{1}, 409, R"({"code":"unique","params":{"index":"single"},"column":null})"},
      {E::Missing{0, 4}, 404, R"({"code":"missing","params":{},"column":null})"},
      {E::Dangling{0, 4, 2, 17}, 400,
       R"({"code":"invalid","params":{"type":"Reference","why":"no row 17"},"column":"relation"})"},
      {E::WrongKind{0, 4, 2, 17}, 400, R"({"code":"kind","params":{},"column":"relation"})"},
      {E::Referenced{1, 3, {{0, 4}, {0, 9}}}, 409,
       R"({"code":"referenced","params":{},"column":null,"by":[{"table":"invoice","id":4},{"table":"invoice","id":9}]})"},
      {E::Moved{0, 4, 12}, 409, R"({"code":"conflict","params":{},"column":null})"},
      {E::ClosedPeriod{0, 4, 2026, 3}, 409, R"({"code":"closed","params":{"period":"2026-03"},"column":null})"},
      {E::Unbalanced{0, 4, -1250}, 409, R"({"code":"balance","params":{"sum":"-12.50"},"column":null})"},
      {E::Unbalanced{0, 4, 0}, 409, R"({"code":"empty","params":{},"column":null})"},
      {E::Locked{0, 4, 20454}, 409, R"({"code":"locked","params":{"date":"2026-01-01"},"column":null})"},
      {E::Frozen{0, 4, "posted"}, 409, R"({"code":"state","params":{},"column":null,"state":"posted"})"},
      {E::Other{"relation 5 is written in the transaction that erases it"}, 400,
       R"({"code":"invalid","params":{"why":"relation 5 is written in the transaction that erases it"},"column":null})"},
      {E::Failed{"/var/data/log/2026-01.log: disk full"}, 500, R"({"code":"unknown","params":{},"column":null})"},
      {E::OlderSoftware{{2, 0}, {1, 0}}, 500, R"({"code":"unknown","params":{},"column":null})"},
      // Numbers the catalogue lacks give empty names.
      {E::Required{7, 4, 1}, 400, R"({"code":"required","params":{},"column":""})"},
      {E::Invalid{0, 4, 9, "x"}, 400, R"({"code":"invalid","params":{"type":"","why":"x"},"column":""})"},
  };
  const auto catalogue = tables();
  for (const Case& c : cases) {
    ApiError error = map_commit_error(catalogue, c.error);
    EXPECT_EQ(error.status, c.status) << c.body;
    // The comparison is on text, so the order of the members counts as well as their values.
    EXPECT_EQ(render_error_body(error), c.body);
  }
}

}  // namespace
}  // namespace tarnivel
