/*
 * Each test opens an engine directory with one release schema, lets it go, and opens it again with
 * another, so the second opening has to settle the stored catalogue against the program's. Equal
 * versions are compared, an older log is migrated one step at a time, and a newer log is refused.
 * The outcome is read from the error text, from the transactions the opening added, and from the
 * log files before and after.
 */
#include "engine/db/settle_catalogue.h"

#include <gtest/gtest.h>

#include "engine/db/row_history.h"
#include "engine/db/engine_test_support.h"

namespace tarnivel::settle_catalogue_test {
namespace {

using namespace engine_test;

// The bound is exclusive: after 1 leaves out the first opening's own transaction. A failed read is
// recorded and answered with an empty vector, so the callers' ASSERT_EQ on the size stops them
// before they index into it.
std::vector<CommittedTransaction> transactions_since(Engine& engine, std::uint64_t after) {
  ReadTransaction r = begin_read(engine, client());
  auto read = read_transactions_since(r, after);
  EXPECT_TRUE(read);
  return read ? *read : std::vector<CommittedTransaction>{};
}

// Success comes back as the text "(opened)", so cases that open and cases that are refused can be
// compared in the same way.
std::string open_error(const std::string& dir, const ReleaseSchema& s) {
  auto opened = open_engine(dir, "administration", s);
  if (opened) return "(opened)";
  return engine_error_text(opened.error());
}

// 1.1 adds relation.email, 1.2 adds the table project, 1.3 adds the table ghost.
std::vector<MigrationStep> steps() {
  Table project;
  project.name = "project";
  project.columns.push_back(column("title"));
  Table ghost;
  ghost.name = "ghost";
  return {
      {{1, 1}, {SchemaChange::AddColumn{"relation", column("email")}}, {}, {}},
      {{1, 2}, {SchemaChange::AddTable{project}}, {}, {}},
      {{1, 3}, {SchemaChange::AddTable{ghost}}, {}, {}},
  };
}

// The tables are written out as steps 1.1 and 1.2 leave them, because the release states its
// tables as well as the way to reach them. Step 1.3 comes along in the migrations but ghost is not
// among the tables.
ReleaseSchema release_1_2() {
  ReleaseSchema s = schema({1, 2});
  s.tables[kRelation].columns.push_back(column("email"));
  Table project;
  project.name = "project";
  project.columns.push_back(column("title"));
  s.tables.push_back(project);
  s.migrations = steps();
  return s;
}

TEST(SettleCatalogue, SameVersionWritesNothing) {
  ScratchDir dir;
  { open_ok(dir.path); }
  // Taken after the first opening, which writes transaction 1 itself; only what the second one
  // adds would show.
  auto before = log_files(dir.path);
  auto engine = open_ok(dir.path);
  EXPECT_TRUE(log_files(dir.path) == before);
  EXPECT_EQ(begin_read(*engine, client()).tx(), 1u);
}

TEST(SettleCatalogue, NewerStoredCatalogueIsRefusedAndNothingIsWritten) {
  ScratchDir dir;
  { open_ok(dir.path, schema({1, 2})); }
  auto before = log_files(dir.path);
  auto opened = open_engine(dir.path, "administration", schema({1, 1}));
  ASSERT_FALSE(opened);
  // The log's version comes first, the program's second.
  EXPECT_EQ(opened.error(), EngineError(EngineError::OlderSoftware{{1, 2}, {1, 1}}));
  EXPECT_EQ(engine_error_text(opened.error()),
            "the log is at 1.2, the program at 1.1: the software is older than the data");
  EXPECT_TRUE(log_files(dir.path) == before);
}

TEST(SettleCatalogue, MigratesStepByStepUpToTheReleaseVersion) {
  ScratchDir dir;
  { open_ok(dir.path, schema({1, 0})); }
  auto engine = open_ok(dir.path, release_1_2());
  // Transaction 1 belongs to the first opening, so the two steps are transactions 2 and 3.
  auto logged = transactions_since(*engine, 1);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].header.origin, Origin::Migration);
  EXPECT_EQ(logged[0].header.reason, "to 1.1");
  EXPECT_EQ(logged[1].header.origin, Origin::Migration);
  EXPECT_EQ(logged[1].header.reason, "to 1.2");
  ReadTransaction r = begin_read(*engine, client());
  EXPECT_EQ(r.catalogue().version, (Version{1, 2}));
  EXPECT_TRUE(r.table_by_name("project"));
  // Step 1.3 is on offer but lies beyond the release's 1.2, so it must not run.
  EXPECT_FALSE(r.table_by_name("ghost"));

  // Each step's last operation is the catalogue of its version.
  auto position = read_tx_position_at_snapshot(r.snapshot(), 2);
  ASSERT_TRUE(position);
  auto step = read_transaction_at(engine->log_dir, position->position);
  ASSERT_TRUE(step);
  ASSERT_EQ(step->ops.size(), 2u);
  EXPECT_TRUE(step->ops[0].is<Op::Alter>());
  ASSERT_TRUE(step->ops[1].is<Op::Catalogue>());
  EXPECT_EQ(step->ops[1].get_if<Op::Catalogue>()->catalogue->version, (Version{1, 1}));

  // And the next opening has nothing left to do.
  engine.reset();
  auto before = log_files(dir.path);
  open_ok(dir.path, release_1_2());
  EXPECT_TRUE(log_files(dir.path) == before);
}

TEST(SettleCatalogue, StepWithADataStepIsRefusedAfterTheStepsBeforeIt) {
  ScratchDir dir;
  { open_ok(dir.path, schema({1, 0})); }
  ReleaseSchema s = release_1_2();
  // Index 1 is the step to 1.2. The step to 1.1 has no data step and is committed before the
  // refusal.
  s.migrations[1].data_steps = {"split_names", "fill_codes"};
  EXPECT_EQ(open_error(dir.path, s), "1.2 needs a data step the program lacks: split_names; fill_codes");
  // Step 1.1 stays committed; the next opening goes on from there.
  auto engine = open_ok(dir.path, [] {
    ReleaseSchema at_1_1 = schema({1, 1});
    at_1_1.tables[kRelation].columns.push_back(column("email"));
    return at_1_1;
  }());
  auto logged = transactions_since(*engine, 1);
  // Exactly one: the refused opening committed the step to 1.1, and this opening neither repeats
  // it nor adds another.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].header.reason, "to 1.1");
}

// The comparison runs one way. What the release lists must be in the log with the same type and
// enum values, while hidden parts of the release and extra tables in the log are passed over.
TEST(SettleCatalogue, ComparisonNamesWhatTheLogLacks) {
  struct Case {
    const char* name;
    std::function<void(ReleaseSchema&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"table", [](ReleaseSchema& s) { s.tables.push_back(Table{"project", {}, {}, false, false}); },
       "the log lacks table project"},
      {"column", [](ReleaseSchema& s) { s.tables[kInvoice].columns.push_back(column("due")); },
       "the log lacks invoice.due"},
      {"type",
       [](ReleaseSchema& s) { s.tables[kRelation].columns.edit()[2].ty = {ColumnType::Kind::Date, {}}; },
       "relation.code is Code in the log, Date in the program"},
      {"checked kind",
       [](ReleaseSchema& s) { s.tables[kInvoice].columns.edit()[3].ty = ColumnType::checked("Iban"); },
       "invoice.file is Hash in the log, Iban in the program"},
      {"reference target",
       [](ReleaseSchema& s) { s.tables[kInvoice].columns.edit()[0].ty = ColumnType::reference("settings"); },
       "invoice.relation is Reference in the log, Reference in the program"},
      {"enum value", [](ReleaseSchema& s) { s.tables[kRelation].columns.edit()[0].values.push_back("partner"); },
       "relation.kind lacks partner in the log"},
      {"hidden table and column are not asked for",
       [](ReleaseSchema& s) {
         // Only the last flag differs from the project table of the first case, which is refused.
         s.tables.push_back(Table{"old", {}, {}, false, true});
         Column gone = column("gone");
         gone.hidden = true;
         s.tables[kRelation].columns.push_back(gone);
       },
       "(opened)"},
      {"a stored table the release does not list", [](ReleaseSchema& s) { s.tables.pop_back(); }, "(opened)"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    { open_ok(dir.path); }
    // A new schema and directory for each case keep one edit from reaching the next.
    ReleaseSchema s = schema();
    c.change(s);
    auto before = log_files(dir.path);
    EXPECT_EQ(open_error(dir.path, s), c.error) << c.name;
    // Holds for the cases that open too: settling an accepted difference writes nothing.
    EXPECT_TRUE(log_files(dir.path) == before) << c.name;
  }
}

TEST(SettleCatalogue, RefusedMigrationCommitIsTheResult) {
  ScratchDir dir;
  { open_ok(dir.path, schema({1, 0})); }
  ReleaseSchema s = schema({1, 1});
  // The step alters a table that does not exist. The transaction's own refusal must come out of
  // the opening unchanged.
  s.migrations = {{{1, 1}, {SchemaChange::AddColumn{"nowhere", column("x")}}, {}, {}}};
  EXPECT_EQ(open_error(dir.path, s), "no table nowhere");
}

}  // namespace
}  // namespace tarnivel
