// One business day against the built tarnivel-server over HTTPS, as its clients live it:
// the administrator enrols a device with the printed code, makes and onboards the
// administration and invites a staff member, who pairs a device of her own. Staff makes
// a customer and a product, invoices and sends; the owner imports the bank statement
// (camt.053) that pays the invoice and confirms the match, runs the VAT return and the
// trial balance and exports the audit file, which must pass the XAF schema. Staff sells
// at the till and invoices a till order; the owner runs a payroll month to its payslips
// and the SEPA credit-transfer file, which must pass the pain.001 schema. Every answer is
// checked.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "quiet_regex.h"
#include <string>
#include <vector>

#include "logic/common/pdf_checks.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "server/accounts/accounts_fixture.h"
#include "server/http/https_test_support.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::business_day_https_test {
namespace {

using namespace https_test;
using startup_test::free_port;
using startup_test::ServerProcess;

// The published schemas, as copied beside the tests.
std::string data_file(std::string_view name) {
  // The path starts from the source directory fixed at build time, so the tests find the schemas
  // from whatever directory they are run in.
  return std::string(TARNIVEL_SOURCE_DIR) + "/tests/logic/data/" + std::string(name);
}

// xmllint's verdict on the file against the schema: "" when it validates.
std::string schema_errors(const std::string& file, std::string_view schema) {
  // --noout keeps the document itself out of the output, so what is returned on failure is
  // xmllint's own messages, which the comparison with "" then prints. Both paths are quoted
  // because the command goes through a shell.
  logic_test::CommandResult result = logic_test::run_command("xmllint --noout --schema " +
                                                             shell_quote(data_file(schema)) + " " + shell_quote(file));
  return result.status == 0 ? "" : result.output;
}

// The one client of a session: every request carries its token, and every answer is
// checked against the status the step expects.
class Client {
 public:
  Client(std::uint16_t port, std::string token) : port_(port), token_(std::move(token)) {}

  // An unexpected status is recorded without ending the test, as a gtest ASSERT cannot be used in
  // a function that returns a value. An empty body becomes JSON null, which lets insert and action
  // test for an object before they look inside.
  boost::json::value call(std::string method, std::string path, std::optional<std::string> body, int status) {
    Reply reply = https_test::call(port_, std::move(method), path, std::move(body), token_, Protocol::Http2);
    EXPECT_EQ(reply.status, status) << path << ": " << reply.body;
    return reply.body.empty() ? boost::json::value(nullptr) : reply.json();
  }
  boost::json::value post(std::string path, const boost::json::value& body, int status = 200) {
    return call("POST", std::move(path), boost::json::serialize(body), status);
  }
  boost::json::value get(std::string path) { return call("GET", std::move(path), std::nullopt, 200); }

  // A new row; its id.
  std::uint64_t insert(std::string_view table, boost::json::object row) {
    // A created row answers 201, not 200. If the answer holds no row the id is 0; the status check
    // in call has then usually recorded the reason already.
    boost::json::value made = post("/a/1/rows/" + std::string(table), boost::json::object{{"row", std::move(row)}}, 201);
    return made.is_object() && made.as_object().contains("row") ? made.at("row").at("id").to_number<std::uint64_t>() : 0;
  }
  boost::json::object row(std::string_view table, std::uint64_t id) {
    // The row is asked for through the list route with an id filter, so it arrives as the first
    // element of "rows". An empty list makes at(0) throw, which ends the test.
    boost::json::value rows = get("/a/1/rows/" + std::string(table) + "?id=" + std::to_string(id));
    return rows.at("rows").at(0).as_object();
  }
  boost::json::object change(std::string_view table, std::uint64_t id, boost::json::object set) {
    // A change states the transaction it expects the row to be at, so the row is read first and
    // its "tx" sent along. Callers need not keep a version of their own, even when an action has
    // touched the row in between. The row returned is the one after the change.
    const std::uint64_t tx = row(table, id).at("tx").to_number<std::uint64_t>();
    boost::json::value changed = call("PATCH", "/a/1/rows/" + std::string(table) + "/" + std::to_string(id),
                                      boost::json::serialize(boost::json::object{{"expect", tx}, {"set", set}}), 200);
    return changed.at("row").as_object();
  }
  // The id of the one row of the table whose column holds the value.
  std::uint64_t find(std::string_view table, std::string_view column, boost::json::value value) {
    // Exactly one row must match, because the id returned is used as a reference in later steps.
    // Two matches record a failure and the first is used; none makes at(0) throw.
    boost::json::value found = post("/a/1/query", boost::json::object{{"table", table},
                                                                      {"filter", boost::json::object{{column, value}}}});
    EXPECT_EQ(found.at("rows").as_array().size(), 1u) << table << " " << column;
    return found.at("rows").at(0).at("id").to_number<std::uint64_t>();
  }
  // Runs the action; the rows it changed.
  boost::json::array action(std::string_view name, std::optional<std::uint64_t> id, boost::json::object params = {}) {
    // The id is left out of the body, not sent as null, for an action that is not about one row,
    // such as export_xaf. An answer without "rows" becomes an empty array, which changed_row then
    // reports as a failure.
    boost::json::object body{{"params", std::move(params)}};
    if (id) body["id"] = *id;
    boost::json::value done = post("/a/1/actions/" + std::string(name), body);
    return done.is_object() && done.as_object().contains("rows") ? done.at("rows").as_array() : boost::json::array();
  }
  boost::json::value report(std::string_view name, boost::json::object params) {
    return post("/a/1/reports/" + std::string(name), boost::json::object{{"params", std::move(params)}});
  }
  // The file of an attachment, kept under `path`.
  void download(const std::string& hash, const std::string& path) {
    // This goes through send and not call, since the body is a file's bytes and not JSON. The
    // assertions end this function alone: the caller carries on, and its own check of the file at
    // `path` comes next.
    Request request;
    request.path = "/a/1/attachments/" + hash;
    request.token = token_;
    Reply reply = send(port_, request);
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(write_file_durably(path, reply.body));
  }
  // Uploads the file; its hash.
  std::string upload(const std::string& path, std::string_view name, std::string_view media_type) {
    // The body is read from the file by the client, while the media type and the name travel as
    // headers. The hash returned is how later requests refer to the file: import_statement takes
    // it as its "file" parameter, and download uses the same kind of hash in its path.
    Request request;
    request.method = "POST";
    request.path = "/a/1/attachments";
    request.body_file = path;
    request.token = token_;
    request.headers = {"content-type: " + std::string(media_type), "tarnivel-name: " + std::string(name)};
    Reply reply = send(port_, request);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.status == 201 ? std::string(reply.json().at("hash").as_string()) : "";
  }

 private:
  std::uint16_t port_;
  std::string token_;
};

// A JSON string's text; any other value as JSON.
std::string text(const boost::json::value& value) {
  return value.is_string() ? std::string(value.get_string()) : boost::json::serialize(value);
}

// The first row of an action's answer from the table.
boost::json::object changed_row(const boost::json::array& rows, std::string_view table) {
  // One action can change rows of several tables, as invoice_order does with the order and its
  // invoice, so the table picks out the one wanted. Entries whose "row" is not an object are
  // skipped.
  for (const boost::json::value& row : rows)
    if (row.at("table").is_string() && row.at("table").get_string() == table && row.at("row").is_object()) return row.at("row").as_object();
  ADD_FAILURE() << "no " << table << " among " << boost::json::serialize(rows);
  return {};
}

// Proves a pairing code over /pair; the pairing's token.
std::string pair(std::uint16_t port, std::string_view code) {
  // Pairing takes two posts to the same path, both without a session token. The first opens an
  // exchange, and its "msgs" are the input for the client's confirmations. The client object must
  // live through both, since it carries the state that the last step needs to unseal the reply.
  accounts_test::PairingClient client(code);
  Reply first = post(port, "/pair", boost::json::serialize(client.first_body()), std::nullopt);
  EXPECT_EQ(first.status, 200) << first.body;
  const boost::json::value opened = first.json();
  boost::json::array confirm;
  for (const std::string& c : client.confirmations(opened.at("msgs").as_array())) confirm.emplace_back(c);
  // "exchange" is handed back exactly as it was received, so that the server can tie this post to
  // the first one.
  Reply sealed = post(port, "/pair",
                      boost::json::serialize(boost::json::object{{"exchange", opened.at("exchange")}, {"confirm", confirm}}),
                      std::nullopt);
  EXPECT_EQ(sealed.status, 200) << sealed.body;
  auto inner = client.unseal_reply(sealed.json().at("sealed").as_string());
  if (!inner) {
    ADD_FAILURE() << "the pairing's reply does not unseal";
    return "";
  }
  // This token is not a session's: it goes into the body of /enrol or /accept, and those answer
  // with the session token a Client is made from.
  return std::string(inner->at("token").as_string());
}

// A bank statement in camt.053.001.02 that brings in one transfer.
std::string camt053(std::string_view iban, std::string_view date, std::string_view amount,
                    std::string_view description) {
  // The opening balance is 0.00 and there is one credit entry, so the same amount serves as the
  // entry and as the closing balance; with different figures the statement would not add up. The
  // arguments are put in as they are, without XML escaping, so they must not contain characters
  // such as & or <.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02">
  <BkToCstmrStmt>
    <GrpHdr><MsgId>STMT-1</MsgId><CreDtTm>)" + std::string(date) + R"(T18:00:00</CreDtTm></GrpHdr>
    <Stmt>
      <Id>1</Id>
      <ElctrncSeqNb>1</ElctrncSeqNb>
      <CreDtTm>)" + std::string(date) + R"(T18:00:00</CreDtTm>
      <Acct><Id><IBAN>)" + std::string(iban) + R"(</IBAN></Id><Ccy>EUR</Ccy></Acct>
      <Bal><Tp><CdOrPrtry><Cd>OPBD</Cd></CdOrPrtry></Tp><Amt Ccy="EUR">0.00</Amt><CdtDbtInd>CRDT</CdtDbtInd>
        <Dt><Dt>)" + std::string(date) + R"(</Dt></Dt></Bal>
      <Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy="EUR">)" + std::string(amount) +
         R"(</Amt><CdtDbtInd>CRDT</CdtDbtInd>
        <Dt><Dt>)" + std::string(date) + R"(</Dt></Dt></Bal>
      <Ntry>
        <NtryRef>TX-0001</NtryRef>
        <Amt Ccy="EUR">)" + std::string(amount) + R"(</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts>
        <BookgDt><Dt>)" + std::string(date) + R"(</Dt></BookgDt><ValDt><Dt>)" + std::string(date) + R"(</Dt></ValDt>
        <AcctSvcrRef>TX-0001</AcctSvcrRef>
        <BkTxCd><Prtry><Cd>TRF</Cd></Prtry></BkTxCd>
        <NtryDtls><TxDtls>
          <Refs><EndToEndId>NOTPROVIDED</EndToEndId></Refs>
          <RltdPties><Dbtr><Nm>Jansen Horeca</Nm></Dbtr>
            <DbtrAcct><Id><IBAN>NL91ABNA0417164300</IBAN></Id></DbtrAcct></RltdPties>
          <RmtInf><Ustrd>)" + std::string(description) + R"(</Ustrd></RmtInf>
        </TxDtls></NtryDtls>
      </Ntry>
    </Stmt>
  </BkToCstmrStmt>
</Document>
)";
}

TEST(BusinessDay, FromEnrolmentToTheSepaFile) {
  const std::string dir = join_path(make_test_dir("day"), "srv");
  const std::uint16_t port = free_port();
  ServerProcess server({"install", "--dev", "--dir", dir, "--port", std::to_string(port)});
  // Everything after this needs a listening server, and the enrolment code is read from the output
  // gathered up to this point.
  ASSERT_TRUE(server.wait_for_output("serving ")) << server.out() << server.err();
  std::smatch code;
  // The output is copied into a variable because the match keeps iterators into the searched
  // string: `printed` has to live as long as `code` is used.
  const std::string printed = server.out();
  ASSERT_TRUE(std::regex_search(printed, code, std::regex("administrator: ([0-9A-Z]{4}-[0-9A-Z]{4})"))) << printed;

  // The administrator enrols a device with the printed code.
  boost::json::object enrol{{"token", pair(port, code[1].str())}, {"email", "eigenaar@bakkerij.nl"},
                            {"password", "brood en banket sinds 1921"}, {"device_name", "kantoor"}};
  // No session exists yet, so the request goes without one and proves itself by the pairing's
  // token in its body. The answer's token is the one that opens the owner's session.
  Reply enrolled = post(port, "/enrol", boost::json::serialize(enrol), std::nullopt);
  ASSERT_EQ(enrolled.status, 200) << enrolled.body;
  Client owner(port, std::string(enrolled.json().at("token").as_string()));
  const boost::json::value accounts = owner.get("/accounts");
  // A fresh installation holds just the account enrolled above. Its id is needed to name the owner
  // of the administration.
  ASSERT_EQ(accounts.as_array().size(), 1u) << boost::json::serialize(accounts);
  const std::uint64_t owner_account = accounts.at(0).at("id").to_number<std::uint64_t>();

  // The administration, onboarded.
  const boost::json::value made = owner.post(
      "/administrations", boost::json::object{{"name", "Bakkerij Jansen"}, {"owner", owner_account}, {"language", "nl"}},
      201);
  // The paths in Client are written for administration 1, so any other id would send the later
  // steps to the wrong place.
  ASSERT_EQ(made.at("id"), 1);
  const boost::json::value onboarded =
      owner.call("PUT", "/a/1/onboarding", R"({"organisation": "company", "assets": "no"})", 200);
  EXPECT_EQ(onboarded.at("hidden"), boost::json::parse(R"(["fixed_assets", "rd_credit", "excise"])"));
  // The date comes from the server and not from the test's own clock, so both agree on the day.
  // Its parts are cut from it: "2026-03-14" gives the month "2026-03" for the reports and the year
  // "2026" for the document numbers.
  const std::string today(owner.get("/a/1/today").at("date").as_string());
  const std::string month = today.substr(0, 7);
  const std::string year = today.substr(0, 4);

  // A second account, of the staff, on a device of its own.
  const boost::json::value invited = owner.post(
      "/invites", boost::json::object{{"administration", 1}, {"email", "verkoop@bakkerij.nl"}, {"role", "staff"}});
  boost::json::object accept{{"token", pair(port, invited.at("code").as_string())},
                             {"password", "een lange zin als wachtwoord"}, {"device_name", "toonbank"}};
  // The invited person follows the same path as the administrator, pairing first and then a
  // request without a session, but with the code from the invitation. From here two sessions are
  // open side by side, and the test chooses which role performs a step.
  Reply accepted = post(port, "/accept", boost::json::serialize(accept), std::nullopt);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  Client staff(port, std::string(accepted.json().at("token").as_string()));
  EXPECT_EQ(get(port, "/status", std::string(accepted.json().at("token").as_string())).json().at("administrations"),
            boost::json::parse(R"([{"id":1,"name":"Bakkerij Jansen","logo":null,"role":"staff","employee":null}])"));

  // Staff: a customer and a product, an invoice, sent.
  const std::uint64_t v21 = staff.find("vat_code", "code", "V21");
  const std::uint64_t customer = staff.insert("relation", {{"kind", "client"}, {"name", "Jansen Horeca"},
                                                           {"payment_term", 14}});
  // The sales price includes VAT: 12.50 plus 21% is 15.125. The till sale below uses it, whereas
  // the invoice line gives its own price without VAT.
  const std::uint64_t cake = staff.insert("product", {{"name", "Taart"}, {"vat_code", v21}, {"sales_price", "15.125"}});
  const std::uint64_t invoice = staff.insert("sales_document", {{"client", customer}, {"date", today}});
  // 4 x 12.50 is 50.00, the VAT on it 10.50, and the gross 60.50. These three figures return in
  // the statement, the VAT return and the trial balance, so a change here has to be carried
  // through to all of them.
  staff.insert("sales_line", {{"document", invoice}, {"product", cake}, {"description", "Taarten"},
                              {"quantity", "4"}, {"price", "12.50"}, {"vat_code", v21}});
  // The line must be there before the document is sent, since the gross is worked out from it.
  // Sending gives the document its number and its entry, and leaves the full amount open.
  const boost::json::object sent = changed_row(staff.action("send", invoice), "sales_document");
  EXPECT_EQ(sent.at("state"), "sent");
  EXPECT_EQ(text(sent.at("number")), "F" + year + "-0001");
  EXPECT_EQ(sent.at("gross"), "60.50");
  EXPECT_EQ(sent.at("open"), "60.50");
  EXPECT_TRUE(sent.at("entry").is_number());

  // Owner: the bank account, the statement that pays the invoice, the match confirmed.
  const std::uint64_t bank = owner.insert("bank_account", {{"name", "Betaalrekening"}, {"iban", "NL20INGB0001234567"},
                                                           {"bic", "INGBNL2A"},
                                                           {"account", owner.find("ledger_account", "code", "1100")},
                                                           {"journal", owner.find("journal", "code", "BNK")}});
  const std::string statement_file = join_path(make_test_dir("camt"), "statement.xml");
  // The transfer carries the exact open amount and the description names the invoice's number, so
  // the import has what it needs to find the invoice. Changing either one may leave the line
  // without a match.
  ASSERT_TRUE(write_file_durably(statement_file, camt053("NL20INGB0001234567", today, "60.50",
                                                         "Factuur F" + year + "-0001 Jansen Horeca")));
  // The statement is checked before it is uploaded, so that a failed import cannot be put down to
  // a malformed file made by this test.
  EXPECT_EQ(schema_errors(statement_file, "camt.053.001.02.xsd"), "");
  const std::string statement = owner.upload(statement_file, "afschrift.xml", "application/xml");
  const boost::json::array imported = owner.action("import_statement", bank, {{"file", statement}});
  const boost::json::object line = changed_row(imported, "bank_line");
  EXPECT_EQ(line.at("amount"), "60.50");
  // At this point the match is a proposal on the bank line. It takes effect when the line's state
  // is set to "processed" below.
  EXPECT_EQ(line.at("settles"), (boost::json::object{{"table", "sales_document"}, {"id", invoice}}));
  const boost::json::object processed =
      owner.change("bank_line", line.at("id").to_number<std::uint64_t>(), {{"state", "processed"}});
  EXPECT_EQ(processed.at("state"), "processed");
  // The invoice is read again because the change answers with the bank line alone. Its open amount
  // went from 60.50 to 0.00.
  const boost::json::object paid = owner.row("sales_document", invoice);
  EXPECT_EQ(paid.at("state"), "paid");
  EXPECT_EQ(paid.at("open"), "0.00");

  // The VAT return and the trial balance of the month.
  const boost::json::value vat = owner.report("vat_return", {{"from", month}, {"to", month}});
  // The report is searched as text, which leaves its layout and the other lines free to change
  // while the row looked for must appear whole.
  const std::string vat_text = boost::json::serialize(vat);
  // The return is in whole euros, rounded down in the taxpayer's favour.
  EXPECT_NE(vat_text.find(R"(["1a Leveringen/diensten belast met hoog tarief","50.00","10.00"])"), std::string::npos)
      << vat_text;
  const boost::json::value balance = owner.report("trial_balance", {{"from", month}, {"to", month}});
  const std::string balance_text = boost::json::serialize(balance);
  // The figures are the invoice's gross, net and VAT. They are searched with their quotes, so that
  // 50.00 is not found inside a longer number such as 150.00.
  for (const char* figure : {"\"60.50\"", "\"50.00\"", "\"10.50\""})
    EXPECT_NE(balance_text.find(figure), std::string::npos) << figure << " in " << balance_text;

  // The audit file of the year, valid against the XAF 4.0 schema.
  const boost::json::object audit_file =
      changed_row(owner.action("export_xaf", std::nullopt, {{"year", std::stoi(year)}}), "attachment");
  EXPECT_EQ(text(audit_file.at("name")), "auditfile-" + year + ".xaf");
  const std::string xaf = join_path(make_test_dir("xaf"), "auditfile.xaf");
  owner.download(std::string(audit_file.at("hash").as_string()), xaf);
  EXPECT_EQ(schema_errors(xaf, "XmlAuditfileFinancieel4.0.xsd"), "");

  // Staff at the till: a sale to the customer, paid by card and invoiced.
  const std::uint64_t till = staff.insert("till", {{"code", "K1"}, {"name", "Toonbank"},
                                                    {"journal", staff.find("journal", "code", "KAS")}});
  const std::uint64_t session = staff.insert("till_session", {{"till", till}});
  // The session is a row of its own that must be opened by an action before orders are made in it.
  EXPECT_EQ(changed_row(staff.action("open_session", session), "till_session").at("state"), "open");
  const std::uint64_t order = staff.insert("till_order", {{"session", session}, {"customer", customer}});
  // No price or VAT code is given, so the product's own are used: 2 x 15.125 is 30.25, already
  // including VAT.
  staff.insert("till_line", {{"order", order}, {"product", cake}, {"quantity", "2"}});
  EXPECT_EQ(staff.row("till_order", order).at("gross"), "30.25");
  // The payment is recorded as a row first, for exactly the order's gross, and the "pay" action
  // then closes the order on the strength of it.
  staff.insert("till_payment", {{"order", order}, {"method", staff.find("pos_payment_method", "code", "PIN")},
                                {"amount", "30.25"}, {"time", today + "T10:15:00Z"}});
  EXPECT_EQ(changed_row(staff.action("pay", order), "till_order").at("state"), "paid");
  // Both the order and the invoice made from it are in this one answer, so it is kept and looked
  // through twice.
  const boost::json::array invoiced = staff.action("invoice_order", order);
  EXPECT_EQ(changed_row(invoiced, "till_order").at("state"), "invoiced");
  const boost::json::object till_invoice = changed_row(invoiced, "sales_document");
  EXPECT_EQ(till_invoice.at("client"), customer);
  // The till's invoice takes the next number in the same series as the one staff sent by hand.
  EXPECT_EQ(text(till_invoice.at("number")), "F" + year + "-0002");
  // Nothing is left to collect: the order was paid at the till, so its invoice stands as paid
  // without passing through the bank.
  EXPECT_EQ(owner.row("sales_document", till_invoice.at("id").to_number<std::uint64_t>()).at("state"), "paid");

  // Owner: a payroll month to its payslips and the SEPA credit transfers.
  owner.change("payroll_settings", 1, {{"bank_account", bank}, {"wage_tax_number", "123456782L01"}});
  const std::uint64_t employee = owner.insert("relation", {{"kind", "employee"}, {"name", "Jan de Rudiz"},
                                                           {"is_person", true}, {"bsn", "111222333"},
                                                           {"wage_tax_credit", true}});
  owner.insert("relation_bank_account", {{"relation", employee}, {"iban", "NL91ABNA0417164300"}});
  // The contract starts a year before the payroll period and has no end, so it covers the month
  // that is calculated.
  owner.insert("contract", {{"relation", employee}, {"valid", boost::json::object{{"from", "2025-01-01"}}},
                            {"salary", "3000.00"}, {"kind", "permanent"}});
  // The period is a fixed month and not the current one, unlike the reports above, so the expected
  // net wage does not depend on the day the test is run.
  const std::uint64_t period = owner.insert("payroll_period", {{"period", "2026-01"}});
  const std::uint64_t run = owner.insert("payroll_run", {{"period", period}});
  // The run goes through its steps in order, calculated, approved and paid, and each step's own
  // answer is checked before the next is taken.
  EXPECT_EQ(changed_row(owner.action("calculate_run", run), "payroll_run").at("total_net"), "2613.17");
  EXPECT_EQ(changed_row(owner.action("approve_run", run), "payroll_run").at("state"), "approved");
  const boost::json::object payroll_paid = changed_row(owner.action("pay_run", run), "payroll_run");
  EXPECT_EQ(payroll_paid.at("state"), "paid");
  const boost::json::value payslips =
      owner.post("/a/1/query", boost::json::object{{"table", "payslip"},
                                                   {"filter", boost::json::object{{"run", run}}}});
  // One employee has a contract, so there is one payslip, and its net equals the run's total.
  ASSERT_EQ(payslips.at("rows").as_array().size(), 1u);
  const boost::json::object& payslip = payslips.at("rows").at(0).as_object();
  EXPECT_EQ(payslip.at("net"), "2613.17");
  const std::string payslip_pdf = join_path(make_test_dir("payslip"), "payslip.pdf");
  owner.download(std::string(payslip.at("document").as_string()), payslip_pdf);
  // The file is read back from disk and its text extracted. A file that cannot be read counts as
  // empty content, and the check below then fails instead of the read throwing.
  const std::string payslip_text = logic_test::pdf_text(read_file(payslip_pdf).value_or(""));
  EXPECT_NE(payslip_text.find("Burgerservicenummer: 111222333"), std::string::npos) << payslip_text;

  // The conversion in the next line needs a number, so a run without a payment batch ends the test
  // here with a clear message.
  ASSERT_TRUE(payroll_paid.at("batch").is_number());
  const boost::json::object batch = owner.row("payment_batch", payroll_paid.at("batch").to_number<std::uint64_t>());
  const std::string sepa = join_path(make_test_dir("sepa"), "pain.001.xml");
  owner.download(std::string(batch.at("file").as_string()), sepa);
  EXPECT_EQ(schema_errors(sepa, "pain.001.001.03.xsd"), "");
  // A valid file could still pay the wrong sum or person, so its content is checked too: the net
  // wage as the instructed amount, and the employee's IBAN, which differs from that of the paying
  // account.
  const std::string transfers = read_file(sepa).value_or("");
  EXPECT_NE(transfers.find("<InstdAmt Ccy=\"EUR\">2613.17</InstdAmt>"), std::string::npos) << transfers;
  EXPECT_NE(transfers.find("NL91ABNA0417164300"), std::string::npos) << transfers;

  // The server must also end in good order: a stop with any status but 0 fails the day.
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace tarnivel::business_day_https_test
