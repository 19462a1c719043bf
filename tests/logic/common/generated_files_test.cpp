/*
 * Checks how files made by the program are stored under the SHA-256 of their bytes and recorded as
 * rows of the `attachment` table. Each test builds a small administration from a schema text,
 * attaches files through a write transaction, and reads the rows back after the commit. The schema
 * is varied to lack the table, lack a role or require a column that stays empty, which shows what
 * is refused at the call, what is refused at the commit, and what is left null.
 */
#include "logic/common/generated_files.h"

#include <gtest/gtest.h>

#include "engine/db/attachments.h"
#include "logic/core/small_administration.h"
#include "types/hex.h"

namespace tarnivel::generated_files_test {
namespace {

using logic_test::SmallAdministration;

// A fragment, not a whole JSON document: tables() puts it after the `dossier` table and closes the
// outer brace. The role has a default, which the test with an unknown role relies on.
constexpr std::string_view kAttachment = R"(
  "attachment": {"columns": {"hash": {"type": "Hash", "required": true}, "name": {"type": "Text", "required": true},
                             "size": {"type": "Integer", "required": true},
                             "media_type": {"type": "MediaType", "required": true},
                             "attached_to": {"type": "AnyReference"},
                             "role": {"type": "Enum", "values": ["upload", "pdf", "ubl", "statement", "export"],
                                      "required": true, "default": "upload"}}})";

// An empty fragment gives a schema without an `attachment` table. The comma is added only with a
// fragment, since a trailing one would be invalid JSON.
std::string tables(std::string_view attachment) {
  std::string text = R"({"dossier": {"columns": {"name": {"type": "Text"}}})";
  if (!attachment.empty()) text += std::string(",") + std::string(attachment);
  return text + "}";
}

// The release's table, with "export" missing from the roles.
constexpr std::string_view kAttachmentWithoutExport = R"(
  "attachment": {"columns": {"hash": {"type": "Hash"}, "name": {"type": "Text"}, "size": {"type": "Integer"},
                             "media_type": {"type": "MediaType"}, "attached_to": {"type": "AnyReference"},
                             "role": {"type": "Enum", "values": ["upload", "pdf"]}}})";

// One that requires a column nobody fills.
constexpr std::string_view kAttachmentWithOwner = R"(
  "attachment": {"columns": {"hash": {"type": "Hash"}, "owner": {"type": "Text", "required": true}}})";

constexpr std::string_view kSha256OfHello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns a Row. After a failed count the caller still gets a row: an empty one if there are none,
// otherwise the first.
Row only_row(SmallAdministration& adm, std::string_view table) {
  auto rows = adm.read().rows_of_table(adm.table(table).number);
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? Row{} : rows.front();
}

TEST(AttachFileToRow, StoresTheBytesAndRecordsThem) {
  SmallAdministration adm(tables(kAttachment));
  std::uint64_t dossier = adm.insert("dossier", {{"name", Value::Text{"Jansen"}}});
  FoundTable dossiers = adm.table("dossier");
  auto write = adm.write();
  // The row reference pairs the table's number with the row's id, because an AnyReference column
  // can point into any table.
  auto hash = attach_file_to_row(write, "hello", "copy.html", "text/html", AttachedTo{dossiers.number, dossier});
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, kSha256OfHello);
  // The commit takes the transaction by move, and it has to come first: the checks below read
  // through new readers, not through `write`.
  ASSERT_TRUE(commit(std::move(write)));
  EXPECT_TRUE(attachment_exists(*adm.engine, *hash));

  FoundTable attachments = adm.table("attachment");
  Row row = only_row(adm, "attachment");
  EXPECT_EQ(cell(attachments.table, row, "hash"), Value(Value::Checked{std::string(kSha256OfHello)}));
  EXPECT_EQ(cell(attachments.table, row, "name"), Value(Value::Text{"copy.html"}));
  // The size is counted in bytes: `hello` is 5.
  EXPECT_EQ(cell(attachments.table, row, "size"), Value(Value::Integer{5}));
  EXPECT_EQ(cell(attachments.table, row, "media_type"), Value(Value::Checked{"text/html"}));
  EXPECT_EQ(cell(attachments.table, row, "attached_to"), Value(Value::AnyReference{dossiers.number, dossier}));
  EXPECT_EQ(cell(attachments.table, row, "role"), adm.enum_of("attachment", "role", "export"));
}

TEST(AttachFileToRow, WithoutARowOrAnExportRole) {
  SmallAdministration adm(tables(kAttachmentWithoutExport));
  auto write = adm.write();
  // The role list of this schema has no `export`, and the call still succeeds. The role is then
  // left null, just as `attached_to` is when no row is given.
  ASSERT_TRUE(attach_file_to_row(write, "collection", "debits.xml", "application/xml", std::nullopt));
  ASSERT_TRUE(commit(std::move(write)));
  FoundTable attachments = adm.table("attachment");
  Row row = only_row(adm, "attachment");
  EXPECT_TRUE(cell(attachments.table, row, "attached_to").is_null());
  EXPECT_TRUE(cell(attachments.table, row, "role").is_null());
}

TEST(AttachFileToRow, Refusals) {
  SmallAdministration without(tables(""));
  auto write = without.write();
  auto missing = attach_file_to_row(write, "x", "x.txt", "text/plain", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().code, "missing");

  // A refused row fails the commit, and the file is not put in place.
  SmallAdministration owner(tables(kAttachmentWithOwner));
  auto refused = owner.write();
  auto hash = attach_file_to_row(refused, "hello", "x.txt", "text/plain", std::nullopt);
  // The call itself succeeds, since the empty required `owner` is noticed only at the commit. A
  // hash in hand is therefore no proof that the file will exist; that depends on the commit's
  // answer.
  ASSERT_TRUE(hash);
  EXPECT_FALSE(commit(std::move(refused)));
  EXPECT_FALSE(attachment_exists(*owner.engine, *hash));
  EXPECT_TRUE(owner.read().rows_of_table(owner.table("attachment").number).empty());
}

TEST(AttachGeneratedFile, RecordsTheFileWithItsRole) {
  SmallAdministration adm(tables(kAttachment));
  std::uint64_t dossier = adm.insert("dossier", {});
  FoundTable dossiers = adm.table("dossier");
  const Value owner = Value::AnyReference{dossiers.number, dossier};
  auto write = adm.write();
  auto first = attach_generated_file(write, owner, "payslip.pdf", "application/pdf", "pdf", "hello");
  // Same bytes, other name, and a role the enum does not have. The hash comes out equal to the
  // first, while the second row gets `upload`, the column's default, instead of a refusal.
  auto second = attach_generated_file(write, owner, "again.pdf", "application/pdf", "no such role", "hello");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, Value(Value::Checked{std::string(kSha256OfHello)}));
  EXPECT_EQ(*first, *second);
  ASSERT_TRUE(commit(std::move(write)));
  EXPECT_TRUE(attachment_exists(*adm.engine, kSha256OfHello));

  FoundTable attachments = adm.table("attachment");
  auto rows = adm.read().rows_of_table(attachments.number);
  // ASSERT, because the lines below index both rows and would read past the end of a shorter list.
  ASSERT_EQ(rows.size(), 2u);  // one row a call
  EXPECT_EQ(cell(attachments.table, rows[0], "role"), adm.enum_of("attachment", "role", "pdf"));
  EXPECT_EQ(cell(attachments.table, rows[0], "attached_to"), owner);
  EXPECT_EQ(cell(attachments.table, rows[0], "media_type"), Value(Value::Checked{"application/pdf"}));
  EXPECT_EQ(cell(attachments.table, rows[1], "role"), adm.enum_of("attachment", "role", "upload"));
  EXPECT_EQ(cell(attachments.table, rows[1], "name"), Value(Value::Text{"again.pdf"}));
}

TEST(AttachGeneratedFile, WithoutTheTableTheBytesAreStoredButNotRecorded) {
  SmallAdministration adm(tables(""));
  auto write = adm.write();
  auto stored = attach_generated_file(write, Value{}, "x.pdf", "application/pdf", "pdf", "hello");
  ASSERT_TRUE(stored);
  // Success with a null value: the caller has no hash to put in a cell, and must not take the null
  // for an error.
  EXPECT_TRUE(stored->is_null());
  // Looks for the file while the transaction is still open, so the bytes are already stored before
  // any commit.
  EXPECT_TRUE(find_attachment_file(*adm.engine, kSha256OfHello));
  EXPECT_TRUE(write.touched_rows().empty());
}

// A generated file that cannot be stored fails the action that made it, with the same
// refusal for a download as for a document; the operator's line names the cause.
TEST(GeneratedFiles, AStoreThatFailsIsTheCallersRefusal) {
  SmallAdministration adm(tables(kAttachment));
  // Has to outlive both calls below, as its lifetime spans the time in which storing fails.
  logic_test::BlockedPendingFiles blocked(*adm.engine);
  auto write = adm.write();
  const std::string refusal = R"({"code":"invalid","params":{"why":"the file cannot be stored"},"column":null})";
  // The capture ends before the first ASSERT. An ASSERT that returned earlier would leave stderr
  // captured for the tests that follow.
  testing::internal::CaptureStderr();
  auto document = attach_generated_file(write, Value{}, "x.pdf", "application/pdf", "pdf", "hello");
  auto download = attach_file_to_row(write, "hello", "x.xml", "application/xml", std::nullopt);
  const std::string operator_lines = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(document);
  EXPECT_EQ(render_error_body(document.error()), refusal);
  ASSERT_FALSE(download);
  EXPECT_EQ(render_error_body(download.error()), refusal);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix;
  // the cause after the colon is left open.
  EXPECT_EQ(operator_lines.rfind("a generated file cannot be stored: ", 0), 0u) << operator_lines;
  EXPECT_TRUE(write.touched_rows().empty());
}

}  // namespace
}  // namespace tarnivel
