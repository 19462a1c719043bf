// Attachments on the release the product ships have the rights of the row they are
// attached to: a file made of a dossier, a payslip or the ledger (a dossier's copy, a
// payslip PDF, the audit file) is served, listed and followed only for callers who may
// read that row's table, and its row is changed or deleted only by callers who may write
// that table; a file attached to a relation stays open to every role that reads
// relations, and one attached to a journal entry to every role that reads entries. Each
// case is a role and a file.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "logic/common/pdf_checks.h"
#include "logic/core/shipped_administration.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "server/http/https_test_support.h"
#include "server/rows/attachment_requests.h"
#include "server/rows/rows_requests.h"

namespace tarnivel::attachment_rights_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

struct Attachment {
  std::uint64_t id = 0;
  std::string hash;
};

class AttachmentRights : public ::testing::Test {
 protected:
  AttachmentRights() {
    // A client's dossier with a practitioner-only diagnosis, and its copy.
    auto therapist = office.insert("owner", "relation", {{"kind", "employee"}, {"name", "De Boer"}, {"is_person", true}});
    auto client = office.insert("owner", "relation", {{"kind", "client"}, {"name", "Jansen"}, {"is_person", true}});
    EXPECT_TRUE(client) << answer_text(client);
    auto dossier = office.insert("owner", "dossier",
                                 {{"client", id_of(client)}, {"practitioner", id_of(therapist)},
                                  {"opened", "2026-01-10"}, {"diagnosis_code", "F32.1"}, {"goal", "Herstel"}});
    EXPECT_TRUE(dossier) << answer_text(dossier);
    auto copied = office.run("owner", "give_copy", id_of(dossier));
    EXPECT_TRUE(copied) << answer_text(copied);
    copy = named("dossier-");

    // A paid payroll month: the payslip PDFs.
    auto employee = office.insert("owner", "relation", {{"kind", "employee"}, {"name", "Piet Bakker"},
                                                        {"is_person", true}, {"bsn", "111222333"},
                                                        {"wage_tax_credit", true}});
    EXPECT_TRUE(employee) << answer_text(employee);
    auto bank_account = office.insert("bookkeeper", "bank_account",
                                      {{"name", "Betaalrekening"}, {"iban", "NL20INGB0001234567"}, {"bic", "INGBNL2A"},
                                       {"account", office.shipped("ledger_account", "bank")},
                                       {"journal", office.shipped("journal", "BNK")}});
    EXPECT_TRUE(bank_account) << answer_text(bank_account);
    EXPECT_TRUE(office.change("bookkeeper", "payroll_settings", 1,
                              {{"bank_account", id_of(bank_account)}, {"wage_tax_number", "123456782L01"}}));
    EXPECT_TRUE(office.change("owner", "settings", office.rows("settings").front().id, {{"phone", "020-1234567"}}));
    EXPECT_TRUE(office.insert("bookkeeper", "relation_bank_account",
                              {{"relation", id_of(employee)}, {"iban", "NL91ABNA0417164300"}}));
    EXPECT_TRUE(office.insert("owner", "contract",
                              {{"relation", id_of(employee)}, {"valid", boost::json::object{{"from", "2025-01-01"}}},
                               {"salary", "3000.00"}, {"kind", "permanent"}}));
    auto period = office.insert("bookkeeper", "payroll_period", {{"period", "2026-01"}});
    auto run = office.insert("bookkeeper", "payroll_run", {{"period", id_of(period)}});
    EXPECT_TRUE(run) << answer_text(run);
    for (const char* action : {"calculate_run", "approve_run"}) {
      auto done = office.run("bookkeeper", action, id_of(run));
      EXPECT_TRUE(done) << action << ": " << answer_text(done);
    }
    payslip = named("loonstrook-");

    // The audit file of the year.
    auto booked = office.insert("bookkeeper", "fiscal_year",
                                {{"year", 2025}, {"start", "2025-01-01"}, {"end", "2025-12-31"}});
    auto exported = office.run("bookkeeper", "export_xaf", std::nullopt, {{"year", 2025}});
    EXPECT_TRUE(exported) << answer_text(exported) << answer_text(booked);
    audit_file = named("auditfile-");

    // Files of the owner's own: a quote attached to the client, a receipt to the booked
    // payroll entry (which staff read but do not write).
    relation_file = uploaded("de offerte van Jansen", "relation", id_of(client));
    const std::vector<Row> entries = office.rows("entry");
    EXPECT_FALSE(entries.empty());
    entry_file = uploaded("een bonnetje", "entry", entries.empty() ? 0 : entries.front().id);
  }

  // The bytes uploaded by the owner and named by an attachment row attached to the row.
  Attachment uploaded(std::string bytes, std::string_view table, std::uint64_t row) {
    const std::string authorization = office.caller("owner").authorization;
    UploadRequest upload;
    upload.body = bytes;
    auto stored = upload_request(office.server(), &authorization, office.id, upload);
    EXPECT_TRUE(stored);
    const std::string hash = stored ? stored->hash : std::string();
    auto made = office.insert("owner", "attachment",
                              {{"hash", hash}, {"name", "bijlage.txt"}, {"size", bytes.size()},
                               {"media_type", "text/plain"},
                               {"attached_to", boost::json::object{{"table", table}, {"id", row}}}});
    EXPECT_TRUE(made) << answer_text(made);
    return Attachment{id_of(made), hash};
  }

  // The attachment whose name begins so.
  Attachment named(std::string_view prefix) {
    const FoundTable attachments = office.table("attachment");
    for (const Row& row : office.rows("attachment"))
      if (cell_text(cell(attachments.table, row, "name")).starts_with(prefix))
        return Attachment{row.id, std::string(cell_text(cell(attachments.table, row, "hash")))};
    ADD_FAILURE() << "no attachment " << prefix;
    return {};
  }

  // The HTTP status of a download of the attachment's file by the role.
  int download(std::string_view role, const Attachment& attachment) {
    const std::string authorization = office.caller(role).authorization;
    auto file = download_request(office.server(), &authorization, office.id, attachment.hash);
    return file ? 200 : file.error().status;
  }

  static int status(const logic_test::Answer& answer) { return answer ? 200 : answer.error().status; }

  ShippedAdministration office;
  Attachment copy, payslip, audit_file, relation_file, entry_file;

  std::map<std::string, Attachment> files() const {
    return {{"dossier copy", copy}, {"payslip", payslip}, {"audit file", audit_file}, {"relation file", relation_file},
            {"entry file", entry_file}};
  }
};

// Who may have each file: the roles that read the table it is attached to.
struct Case {
  const char* role;
  const char* file;
  bool served;
};

constexpr Case kCases[] = {
    {"owner", "dossier copy", true},       {"practitioner", "dossier copy", true},
    {"bookkeeper", "dossier copy", false}, {"staff", "dossier copy", false},
    {"owner", "payslip", true},            {"bookkeeper", "payslip", true},
    {"practitioner", "payslip", false},    {"staff", "payslip", false},
    {"owner", "audit file", true},         {"bookkeeper", "audit file", true},
    {"practitioner", "audit file", false}, {"staff", "audit file", false},
    {"owner", "relation file", true},      {"bookkeeper", "relation file", true},
    {"practitioner", "relation file", true}, {"staff", "relation file", true},
    {"practitioner", "entry file", true},  {"staff", "entry file", true},
};

TEST_F(AttachmentRights, AFileIsServedListedAndFollowedOnlyForReadersOfItsRow) {
  const std::map<std::string, Attachment> files = this->files();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.role) + " / " + c.file);
    const Attachment& file = files.at(c.file);
    ASSERT_NE(file.id, 0u);
    EXPECT_EQ(download(c.role, file), c.served ? 200 : 404);

    auto read = office.read(c.role, "attachment", file.id);
    ASSERT_TRUE(read) << answer_text(read);
    EXPECT_EQ(read->is_null(), !c.served) << answer_text(read);

    auto listed = office.query(c.role, {{"table", "attachment"}});
    ASSERT_TRUE(listed) << answer_text(listed);
    const std::string page = answer_text(listed);
    EXPECT_EQ(page.find(file.hash) != std::string::npos, c.served) << page;

    auto history = office.history(c.role, "attachment", file.id);
    EXPECT_EQ(status(history), c.served ? 200 : 404) << answer_text(history);
    if (history) {
      EXPECT_NE(answer_text(history).find(file.hash), std::string::npos);
    }
  }
}

// What a role's write of an attachment answers: its row kept from the role is missing,
// one attached to a row the role may not write is refused.
struct WriteCase {
  const char* role;
  const char* file;
  int status;  // of a detach, a rename and a deletion alike
};

constexpr WriteCase kWriteCases[] = {
    {"staff", "dossier copy", 404},      {"bookkeeper", "dossier copy", 404},
    {"staff", "payslip", 404},           {"practitioner", "payslip", 404},
    {"staff", "audit file", 404},        {"practitioner", "audit file", 404},
    {"staff", "entry file", 403},        {"practitioner", "entry file", 403},
};

TEST_F(AttachmentRights, OnlyWritersOfItsRowDetachOrDeleteIt) {
  const std::map<std::string, Attachment> files = this->files();
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(std::string(c.role) + " / " + c.file);
    const Attachment& file = files.at(c.file);
    const Value owner = office.cell_of("attachment", file.id, "attached_to");
    ASSERT_FALSE(owner.is_null());
    auto detached = office.change(c.role, "attachment", file.id, {{"attached_to", nullptr}});
    EXPECT_EQ(status(detached), c.status) << answer_text(detached);
    auto renamed = office.change(c.role, "attachment", file.id, {{"name", "x.html"}});
    EXPECT_EQ(status(renamed), c.status) << answer_text(renamed);
    auto removed = office.remove(c.role, "attachment", file.id);
    EXPECT_EQ(status(removed), c.status) << answer_text(removed);
    EXPECT_EQ(office.cell_of("attachment", file.id, "attached_to"), owner);
  }

  // Nobody attaches a file to a row it may not write.
  auto attached = office.change("staff", "attachment", relation_file.id,
                                {{"attached_to", boost::json::object{{"table", "dossier"}, {"id", 1}}}});
  ASSERT_FALSE(attached);
  EXPECT_EQ(render_error_body(attached.error()), R"({"code":"role","params":{},"column":"attached_to"})");

  // Those with the rights still do.
  EXPECT_EQ(status(office.change("practitioner", "attachment", copy.id, {{"name", "kopie.html"}})), 200);
  EXPECT_EQ(status(office.change("bookkeeper", "attachment", payslip.id, {{"attached_to", nullptr}})), 200);
  EXPECT_EQ(status(office.change("staff", "attachment", relation_file.id, {{"attached_to", nullptr}})), 200);
  EXPECT_EQ(status(office.remove("owner", "attachment", copy.id)), 200);
}

// The events from the first transaction on, as each role's stream gives them in ten
// seconds (a stream never ends), the roles' streams side by side.
std::map<std::string, std::string> event_streams(std::uint16_t port, ShippedAdministration& office,
                                                 const std::vector<std::string>& roles) {
  const std::string dir = make_test_dir("attachment-events");
  std::string command;
  for (const std::string& role : roles)
    command += "curl -sSkN --max-time 10 -H 'tarnivel-code: 0.1.0' -H " +
               https_test::shell_quote("authorization: " + office.caller(role).authorization) + " https://127.0.0.1:" +
               std::to_string(port) + "/a/1/events?since=0 2>/dev/null > " + https_test::shell_quote(dir + "/" + role) + " & ";
  logic_test::run_command(command + "wait");
  std::map<std::string, std::string> streams;
  for (const std::string& role : roles) streams[role] = read_file(dir + "/" + role).value_or("");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return streams;
}

TEST_F(AttachmentRights, TheEventStreamShowsAFileOnlyToReadersOfItsRow) {
  const std::string last = "\"tx\":" + std::to_string(begin_read(office.engine(), office.whole_view()).tx()) + ",";
  https_test::LiveServer live(office.accounts.state);
  const auto streams = event_streams(live.port(), office, {"owner", "bookkeeper", "practitioner", "staff"});
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.role) + " / " + c.file);
    const std::string& events = streams.at(c.role);
    ASSERT_NE(events.find(last), std::string::npos) << events;  // the whole log was sent
    EXPECT_EQ(events.find(files().at(c.file).hash) != std::string::npos, c.served);
  }
}

}  // namespace
}  // namespace tarnivel::attachment_rights_product_release_test
