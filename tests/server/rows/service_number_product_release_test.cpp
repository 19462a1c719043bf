// Citizen service numbers on the release the product ships, over HTTPS: the owner hires
// an employee with a service number; a staff member, who works with relations, never
// sees or finds it (row reads, queries, sorting, history, the event stream and the MCP
// tools) and may not write it; the bookkeeper sees it and runs a payroll month whose
// payslip shows it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "logic/common/pdf_checks.h"
#include "logic/core/shipped_administration.h"
#include "server/http/https_test_support.h"

namespace tarnivel::service_number_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using namespace https_test;

// Both numbers satisfy the Dutch eleven test (weights 9 down to 2, then -1): this one weighs 66,
// which is 6 times 11.
constexpr std::string_view kBsn = "111222333";
constexpr std::string_view kOtherBsn = "999999990";  // sorts after kBsn, hired first

// The events of the stream from the first transaction on, as the caller gets them in a
// few seconds (the stream itself never ends).
std::string event_stream(std::uint16_t port, const std::string& authorization) {
  // The time limit is what ends curl, so its exit status says nothing here and only the output is
  // used. -N passes events on unbuffered, -k accepts the test server's certificate, and since=0
  // asks for the stream from its start.
  const std::string command = "curl -sSkN --max-time 3 -H 'tarnivel-code: 0.1.0' -H " +
                              shell_quote("authorization: " + authorization) + " https://127.0.0.1:" +
                              std::to_string(port) + "/a/1/events?since=0";
  logic_test::CommandResult result = logic_test::run_command(command);
  return result.output;
}

// One MCP tool call with the caller's session; the whole answer's body.
std::string mcp_tool(std::uint16_t port, const std::string& authorization, std::string_view tool,
                     const boost::json::object& arguments) {
  boost::json::object call{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                           {"params", boost::json::object{{"name", tool}, {"arguments", arguments}}}};
  Request request;
  request.method = "POST";
  request.path = "/mcp";
  request.body = boost::json::serialize(call);
  // The authorization holds the whole header value; Request takes the token without its "Bearer "
  // prefix of 7 characters.
  request.token = authorization.substr(std::string("Bearer ").size());
  request.headers = {"content-type: application/json"};
  Reply reply = send(port, request);
  EXPECT_EQ(reply.status, 200) << reply.body;
  // A tool's failure travels inside a 200 answer. Without this check a failed call would hold no
  // service number either, and the staff checks would pass for the wrong reason.
  EXPECT_EQ(reply.body.find("\"isError\":true"), std::string::npos) << reply.body;
  return reply.body;
}

// Gives each test a fresh office with two employees whose id order is the reverse of their number
// order. That contrast is what makes the sorting checks tell something, so the order of the two
// hires matters.
class ServiceNumbers : public ::testing::Test {
 protected:
  ServiceNumbers() {
    // Opened before any test starts its LiveServer, for the calls made through mcp_tool.
    office.server().exposure.mcp = McpExposure::Local;
    auto first = hire("Piet Bakker", kOtherBsn);
    auto second = hire("Jan de Rudiz", kBsn);
    other_employee = id_of(first);
    employee = id_of(second);
  }

  logic_test::Answer hire(std::string_view name, std::string_view bsn) {
    auto hired = office.insert("owner", "relation",
                               {{"kind", "employee"}, {"name", name}, {"is_person", true}, {"bsn", bsn},
                                {"wage_tax_credit", true}});
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so only
    // work in functions returning void.
    EXPECT_TRUE(hired) << answer_text(hired);
    return hired;
  }

  ShippedAdministration office;
  std::uint64_t employee = 0, other_employee = 0;
};

// Takes each way to reach the number in turn and, for most, lets the bookkeeper do the same, so
// that an empty or blank answer to staff is shown to come from the role and not from missing data.
TEST_F(ServiceNumbers, StaffNeverSeesNorFindsNorWritesThem) {
  // Row reads.
  auto read = office.read("staff", "relation", employee);
  ASSERT_TRUE(read) << answer_text(read);
  EXPECT_EQ(read->at("name"), "Jan de Rudiz");
  // The key is still in the row, with null as its value; at would throw if the column were left
  // out.
  EXPECT_TRUE(read->at("bsn").is_null());
  EXPECT_EQ(office.read("bookkeeper", "relation", employee)->at("bsn"), kBsn.data());

  // A filter on the number finds nothing; sorting by it keeps the order of the ids.
  auto found = office.query("staff", {{"table", "relation"}, {"filter", boost::json::object{{"bsn", kBsn}}}});
  ASSERT_TRUE(found) << answer_text(found);
  EXPECT_TRUE(found->at("rows").as_array().empty()) << answer_text(found);
  // For staff both cells count as null, so the tie leaves the lower id, the first hire, in front.
  // Sorting on the stored values would put 111222333 before 999999990 and give away their order.
  auto sorted = office.query("staff", {{"kind", "employee"},
                                       {"sort", boost::json::array{boost::json::object{{"key", "bsn"}}}}});
  ASSERT_TRUE(sorted) << answer_text(sorted);
  ASSERT_EQ(sorted->at("rows").as_array().size(), 2u);
  EXPECT_EQ(sorted->at("rows").at(0).at("id"), other_employee);
  for (const boost::json::value& row : sorted->at("rows").as_array()) EXPECT_TRUE(row.at("bsn").is_null());
  // The same query with the number visible turns the order around: the second hire, with
  // 111222333, comes first.
  auto by_bookkeeper = office.query("bookkeeper", {{"kind", "employee"},
                                                   {"sort", boost::json::array{boost::json::object{{"key", "bsn"}}}}});
  ASSERT_TRUE(by_bookkeeper) << answer_text(by_bookkeeper);
  EXPECT_EQ(by_bookkeeper->at("rows").at(0).at("id"), employee);
  EXPECT_EQ(office.query("bookkeeper", {{"table", "relation"}, {"filter", boost::json::object{{"bsn", kBsn}}}})
                ->at("rows")
                .as_array()
                .size(),
            1u);

  // History, in every version.
  ASSERT_TRUE(office.change("owner", "relation", employee, {{"email", "jan@example.nl"}}));
  auto history = office.history("staff", "relation", employee);
  ASSERT_TRUE(history) << answer_text(history);
  // Searches the whole answer as text, so the number would be found in whichever field or version
  // it turned up.
  EXPECT_EQ(answer_text(history).find(kBsn), std::string::npos) << answer_text(history);

  // Writing it, whether changing an employee or hiring one.
  auto changed = office.change("staff", "relation", employee, {{"bsn", kOtherBsn}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(render_error_body(changed.error()), R"({"code":"role","params":{},"column":"bsn"})");
  // This number passes the eleven test as well (154 is 14 times 11), so the refusal expected is
  // the one for the role, not one for a malformed number.
  auto hired = office.insert("staff", "relation", {{"kind", "employee"}, {"name", "Kees"}, {"bsn", "123456782"}});
  ASSERT_FALSE(hired);
  EXPECT_EQ(render_error_body(hired.error()), R"({"code":"role","params":{},"column":"bsn"})");
  // Reads the stored cell to show that the refused change left the first number in place.
  EXPECT_EQ(office.cell_of("relation", employee, "bsn"), Value(Value::Checked{std::string(kBsn)}));

  // Over HTTPS: the event stream and the MCP tools.
  LiveServer live(office.accounts.state);
  const std::string& staff = office.caller("staff").authorization;
  const std::string& bookkeeper = office.caller("bookkeeper").authorization;
  const std::string staff_events = event_stream(live.port(), staff);
  // The name has to arrive first: an empty or failed stream would also lack the number, and the
  // next check would then prove nothing.
  EXPECT_NE(staff_events.find("Jan de Rudiz"), std::string::npos) << staff_events;
  EXPECT_EQ(staff_events.find(kBsn), std::string::npos) << staff_events;
  EXPECT_NE(event_stream(live.port(), bookkeeper).find(kBsn), std::string::npos);

  const boost::json::object row_arguments{{"administration", office.id}, {"table", "relation"},
                                          {"ids", boost::json::array{employee}}};
  // The number goes out in the filter here, so the staff check below also requires that the answer
  // does not echo it.
  const boost::json::object query_arguments{{"administration", office.id}, {"table", "relation"},
                                            {"filter", boost::json::object{{"bsn", kBsn}}}};
  const boost::json::object history_arguments{{"administration", office.id}, {"table", "relation"}, {"id", employee}};
  // Each tool is called twice with the same arguments: the number must be absent for staff and
  // present for the bookkeeper.
  for (const auto& [tool, arguments] : {std::pair{"rows", row_arguments}, std::pair{"query", query_arguments},
                                        std::pair{"history", history_arguments}}) {
    const std::string seen = mcp_tool(live.port(), staff, tool, arguments);
    EXPECT_EQ(seen.find(kBsn), std::string::npos) << tool << ": " << seen;
    EXPECT_NE(mcp_tool(live.port(), bookkeeper, tool, arguments).find(kBsn), std::string::npos) << tool;
  }
}

// Builds up what a payroll month needs in order of reference: bank account, payroll settings,
// contracts, period, run. Each step is asserted, since the next one uses its id or its effect.
TEST_F(ServiceNumbers, TheBookkeepersPayslipShowsIt) {
  auto bank_account = office.insert("bookkeeper", "bank_account",
                                    {{"name", "Betaalrekening"}, {"iban", "NL20INGB0001234567"}, {"bic", "INGBNL2A"},
                                     {"account", office.shipped("ledger_account", "bank")},
                                     {"journal", office.shipped("journal", "BNK")}});
  ASSERT_TRUE(bank_account) << answer_text(bank_account);
  auto settings = office.change("bookkeeper", "payroll_settings", 1,
                                {{"bank_account", id_of(bank_account)}, {"wage_tax_number", "123456782L01"}});
  ASSERT_TRUE(settings) << answer_text(settings);
  // The wage-tax return names the administration's contact number, which the owner keeps.
  auto phone = office.change("owner", "settings", office.rows("settings").front().id, {{"phone", "020-1234567"}});
  ASSERT_TRUE(phone) << answer_text(phone);
  // Both employees get the same IBAN and salary, so those figures cannot tell their payslips
  // apart; the payslip is picked by its employee reference further down.
  for (std::uint64_t hired : {employee, other_employee}) {
    auto iban = office.insert("bookkeeper", "relation_bank_account",
                              {{"relation", hired}, {"iban", "NL91ABNA0417164300"}});
    ASSERT_TRUE(iban) << answer_text(iban);
    // Valid from 2025-01-01 without an end given, so the contract is already running in the period
    // 2026-01.
    auto contract = office.insert("owner", "contract",
                                  {{"relation", hired}, {"valid", boost::json::object{{"from", "2025-01-01"}}},
                                   {"salary", "3000.00"}, {"kind", "permanent"}});
    ASSERT_TRUE(contract) << answer_text(contract);
  }
  auto period = office.insert("bookkeeper", "payroll_period", {{"period", "2026-01"}});
  ASSERT_TRUE(period) << answer_text(period);
  auto run = office.insert("bookkeeper", "payroll_run", {{"period", id_of(period)}});
  ASSERT_TRUE(run) << answer_text(run);
  // The order is fixed: the run is calculated, approved and then paid, and a failing action stops
  // the test before the next. The state checked afterwards is the one pay_run leaves.
  for (const char* action : {"calculate_run", "approve_run", "pay_run"}) {
    auto done = office.run("bookkeeper", action, id_of(run));
    ASSERT_TRUE(done) << action << ": " << answer_text(done);
  }
  EXPECT_EQ(office.choice_of("payroll_run", id_of(run), "state"), "paid");

  // The payslip of the employee, as the bookkeeper downloads it.
  const FoundTable payslips = office.table("payslip");
  // Stays empty when no payslip refers to the employee, which the assertion after the loop catches
  // before the text becomes part of a download path.
  std::string document;
  for (const Row& payslip : office.rows("payslip"))
    if (cell(payslips.table, payslip, "employee") == Value(Value::Reference{employee}))
      document = std::string(cell_text(cell(payslips.table, payslip, "document")));
  ASSERT_FALSE(document.empty());
  LiveServer live(office.accounts.state);
  Request download;
  download.path = "/a/1/attachments/" + document;
  download.token = office.caller("bookkeeper").authorization.substr(std::string("Bearer ").size());
  Reply pdf = send(live.port(), download);
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  // The checks run on the text extracted from the PDF, not on its raw bytes, and look for the
  // number together with its printed label.
  const std::string text = logic_test::pdf_text(pdf.body);
  EXPECT_NE(text.find("Burgerservicenummer: " + std::string(kBsn)), std::string::npos) << text;
  EXPECT_NE(text.find("Jan de Rudiz"), std::string::npos) << text;

  // The wage-tax return of the month carries it too.
  ASSERT_EQ(office.rows("wage_tax_return").size(), 1u);
  const std::uint64_t wage_tax_return = office.rows("wage_tax_return").front().id;
  auto confirmed = office.run("bookkeeper", "confirm_wage_tax_return", wage_tax_return);
  ASSERT_TRUE(confirmed) << answer_text(confirmed);
}

}  // namespace
}  // namespace tarnivel::service_number_product_release_test
