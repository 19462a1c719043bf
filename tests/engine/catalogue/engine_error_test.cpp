/*
 * Checks the message, the status and the number formatting of engine errors. A table pairs each
 * sample error with two expected texts, one made with a table list that turns positions into names
 * and one made without it, and with the expected status. One loop runs the samples through
 * engine_error_text and engine_error_status and marks which variant alternatives came up, so an
 * alternative without a sample fails the test.
 */
#include <gtest/gtest.h>

#include "engine/catalogue/engine_error.h"

namespace tarnivel::engine_error_test {
namespace {

// Positions matter here: settings is table 0 and journal_entry is table 1, with date as column 0
// and total as column 1. The errors below refer to tables and columns by these numbers.
std::vector<Table> journal_tables() {
  Table a;
  a.name = "settings";
  Table b;
  b.name = "journal_entry";
  Column date;
  date.name = "date";
  Column total;
  total.name = "total";
  b.columns = {date, total};
  return {a, b};
}

TEST(EngineError, TextsAndStatuses) {
  using E = EngineError;
  struct Case {
    EngineError error;
    std::string with_tables;
    std::string without_tables;
    EngineErrorStatus status;
  };
  // Where the list has no such entry, the text falls back to the number: Missing{3, 7} gives
  // "table 3 7" because only tables 0 and 1 exist, and WrongKind names column 5 because
  // journal_entry has two columns. Unbalanced counts in hundredths, so 1250 reads 12.50, and a sum
  // of 0 takes the status "empty" instead of "balance". Locked counts days from 1970-01-01, so
  // 20527 reads 2026-03-15.
  Case cases[] = {
      {E::Invalid{1, 7, 1, "not an amount"}, "journal_entry 7: total is invalid: not an amount",
       "table 1 7: column 1 is invalid: not an amount", {400, "invalid"}},
      {E::Required{1, 7, 0}, "journal_entry 7: date is required", "table 1 7: column 0 is required",
       {400, "required"}},
      {E::Unique{1, 7, 2}, "journal_entry 7: index 2 already holds the key",
       "table 1 7: index 2 already holds the key", {409, "unique"}},
      {E::Single{0}, "settings holds one row", "table 0 holds one row", {409, "unique"}},
      {E::Missing{3, 7}, "table 3 7 is not there", "table 3 7 is not there", {404, "missing"}},
      {E::Missing{1, 7}, "journal_entry 7 is not there", "table 1 7 is not there", {404, "missing"}},
      {E::Dangling{1, 7, 1, 42}, "journal_entry 7: total points at 42, which is not there",
       "table 1 7: column 1 points at 42, which is not there", {400, "invalid"}},
      {E::WrongKind{1, 7, 5, 42}, "journal_entry 7: column 5 points at 42, of another kind",
       "table 1 7: column 5 points at 42, of another kind", {400, "kind"}},
      {E::Referenced{1, 7, {{3, 45}, {3, 46}}}, "journal_entry 7 is referenced by [(3, 45), (3, 46)]",
       "table 1 7 is referenced by [(3, 45), (3, 46)]", {409, "referenced"}},
      {E::Referenced{1, 7, {}}, "journal_entry 7 is referenced by []", "table 1 7 is referenced by []",
       {409, "referenced"}},
      {E::Moved{1, 7, 40}, "journal_entry 7 has moved to 40", "table 1 7 has moved to 40", {409, "conflict"}},
      {E::ClosedPeriod{1, 7, 2026, 3}, "journal_entry 7: period 2026-03 is closed",
       "table 1 7: period 2026-03 is closed", {409, "closed"}},
      {E::Unbalanced{1, 7, 1250}, "journal_entry 7: its lines sum to 12.50, not to zero",
       "table 1 7: its lines sum to 12.50, not to zero", {409, "balance"}},
      {E::Unbalanced{1, 7, -5}, "journal_entry 7: its lines sum to -0.05, not to zero",
       "table 1 7: its lines sum to -0.05, not to zero", {409, "balance"}},
      {E::Unbalanced{1, 7, 0}, "journal_entry 7: its lines sum to 0.00, not to zero",
       "table 1 7: its lines sum to 0.00, not to zero", {409, "empty"}},
      {E::Locked{1, 7, 20527}, "journal_entry 7: dated before the lock date 2026-03-15",
       "table 1 7: dated before the lock date 2026-03-15", {409, "locked"}},
      {E::Frozen{1, 7, "sent"}, "journal_entry 7: sent, and not written again",
       "table 1 7: sent, and not written again", {409, "state"}},
      {E::Other{"settings: the row does not have the table's columns"},
       "settings: the row does not have the table's columns",
       "settings: the row does not have the table's columns", {400, "invalid"}},
      {E::OlderSoftware{{2, 1}, {1, 9}}, "the log is at 2.1, the program at 1.9: the software is older than the data",
       "the log is at 2.1, the program at 1.9: the software is older than the data", {500, "unknown"}},
      {E::Failed{"the log: No space left on device"}, "the log: No space left on device",
       "the log: No space left on device", {500, "unknown"}},
  };
  std::vector<Table> tables = journal_tables();
  // One flag per variant alternative, sized from the variant itself, so a newly added alternative
  // fails the last loop until a case is written for it.
  std::vector<bool> seen(std::variant_size_v<EngineError::Variant>);
  for (const Case& c : cases) {
    seen[c.error.v.index()] = true;
    EXPECT_EQ(engine_error_text(c.error, &tables), c.with_tables);
    EXPECT_EQ(engine_error_text(c.error), c.without_tables);
    EXPECT_EQ(engine_error_status(c.error), c.status) << c.with_tables;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
}

TEST(EngineError, DefaultAndHelpers) {
  // A default-made error holds Invalid.
  EngineError e;
  EXPECT_TRUE(e.is<EngineError::Invalid>());
  EXPECT_EQ(hundredths_text(0), "0.00");
  // The sign is written once, before the whole part, and the last two digits are the hundredths.
  EXPECT_EQ(hundredths_text(-123456), "-1234.56");
  EXPECT_EQ(day_text(0), "1970-01-01");
  // Days before 1970 count downwards from zero.
  EXPECT_EQ(day_text(-1), "1969-12-31");
}

}  // namespace
}  // namespace tarnivel
