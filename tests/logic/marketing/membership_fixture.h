// An association for the membership tests: the documents tests' shop (chart, journals,
// VAT codes, sales documents, payments) with the membership tables, members with birth
// dates and direct-debit details, a bank account to collect on, attachments for the
// direct-debit file, and the module's actions and reports, over the real registry's
// documents, periods, ledger and membership modules.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "engine/db/attachments.h"
#include "logic/documents/documents_fixture.h"
#include "logic/core/run_report.h"
#include "logic/registry/registry.h"

namespace tarnivel::membership_test {

using namespace documents_test;

// A complete JSON object, braces included, because membership_release_text parses it on its own
// before laying its tables over the shop's. The defaults matter to the tests: where a test writes
// no state, a membership is declared active, a run or a batch draft, and a collection item
// pending.
inline const std::string kMembershipTables = R"({
  "member_type": {"columns": {"name": {"type": "Text"}, "fee": {"type": "Amount"},
    "period": {"type": "Enum", "values": ["monthly", "quarterly", "half_yearly", "yearly"]},
    "age_from": {"type": "Integer"}, "age_to": {"type": "Integer"},
    "revenue_account": {"type": "Reference", "table": "ledger_account"},
    "vat_code": {"type": "Reference", "table": "vat_code"}}},
  "membership": {"columns": {"member": {"type": "Reference", "table": "relation"},
    "type": {"type": "Reference", "table": "member_type"}, "valid": {"type": "Validity"},
    "state": {"type": "Enum", "values": ["applied", "active", "lapsed", "cancelled"], "default": "active"},
    "fee": {"type": "Amount"}, "cancelled_on": {"type": "Date"}, "cancel_reason": {"type": "Text"},
    "notes": {"type": "Text"}},
    "indexes": {"member": {"on": ["member", "valid"]}}},
  "member_group": {"columns": {"name": {"type": "Text"}}},
  "group_member": {"columns": {"group": {"type": "Reference", "table": "member_group"},
    "member": {"type": "Reference", "table": "relation"}, "valid": {"type": "Validity"},
    "fee": {"type": "Amount"}, "role": {"type": "Text"}},
    "indexes": {"member": {"on": "member"}}},
  "contribution_run": {"columns": {"date": {"type": "Date"},
    "period": {"type": "Enum", "values": ["monthly", "quarterly", "half_yearly", "yearly"]},
    "year": {"type": "Integer"}, "state": {"type": "Enum", "values": ["draft", "invoiced"], "default": "draft"},
    "members": {"type": "Integer"}, "total": {"type": "Amount"}}},
  "collection_batch": {"columns": {"date": {"type": "Date"}, "bank_account": {"type": "Reference", "table": "bank_account"},
    "state": {"type": "Enum", "values": ["draft", "sent", "processed", "partly_rejected"], "default": "draft"},
    "file": {"type": "Hash"}, "total": {"type": "Amount"}}},
  "collection_item": {"columns": {"batch": {"type": "Reference", "table": "collection_batch"},
    "invoice": {"type": "Reference", "table": "sales_document"}, "mandate": {"type": "SepaMandate"},
    "iban": {"type": "Iban"}, "amount": {"type": "Amount"},
    "state": {"type": "Enum", "values": ["pending", "collected", "rejected"], "default": "pending"}},
    "indexes": {"batch": {"on": "batch"}}},
  "attachment": {"columns": {"hash": {"type": "Hash", "required": true}, "name": {"type": "Text", "required": true},
    "size": {"type": "Integer", "required": true}, "media_type": {"type": "MediaType", "required": true},
    "attached_to": {"type": "AnyReference"},
    "role": {"type": "Enum", "values": ["upload", "export"], "default": "upload"}},
    "indexes": {"attached_to": {"on": "attached_to"}}}
})";

// A fragment, not a document: one bare member that membership_release_text splices in before the
// closing brace, so it may not end in a comma. The from lists bound the order of the actions:
// process_collection starts from sent alone, while send_collection also takes a batch that is
// already sent. A test that wants to process a batch has to bring it to sent first.
inline const std::string kMembershipClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {
        "renew": {"table": "membership"},
        "invoice_contributions": {"table": "contribution_run", "from": ["draft"], "to": "invoiced"},
        "collect": {"table": "contribution_run"},
        "send_collection": {"table": "collection_batch", "from": ["draft", "sent"], "to": "sent"},
        "process_collection": {"table": "collection_batch", "from": ["sent"], "to": "processed"}
      },
      "reports": {"member_list": {}, "member_card": {}, "members_in_out": {}}
    },
    "words": {
      "en": {"tables.membership.type": "Member type", "tables.membership.state.active": "Active",
             "tables.membership.state.lapsed": "Lapsed", "tables.group_member.group": "Group",
             "tables.sales_document": ["Sales document", "Sales documents"]},
      "nl": {}
    }
  }
)";

// Builds the release as JSON objects first and as text last: the shop's tables are parsed, the
// membership tables laid over them, single columns set, and the result serialised between the
// server tables and the client part. Passing false leaves sales_document without the
// contribution_run column set here, while the contribution_run table itself stays.
inline std::string membership_release_text(bool with_run_column = true) {
  boost::json::object tables = boost::json::parse("{" + kShopTables + "}").as_object();
  const boost::json::value extra = boost::json::parse(kMembershipTables);
  // Assignment replaces a whole table: for a name present in both sets, the shop's columns would
  // be gone, not merged.
  for (const auto& entry : extra.as_object()) tables[entry.key()] = entry.value();
  // The table must already be in tables: operator[] would add a null under an unknown name, and a
  // null is no object to take columns from. Each statement below uses the returned reference at
  // once, so none is held while the objects grow.
  auto columns = [&tables](const char* table) -> boost::json::object& {
    return tables[table].as_object()["columns"].as_object();
  };
  // Assigning sets the whole definition of a column, so whatever the shop declared for kind gives
  // way to these two choices.
  columns("relation")["kind"] = boost::json::parse(R"({"type": "Enum", "values": ["client", "member"]})");
  columns("relation")["birth_date"] = boost::json::parse(R"({"type": "Date"})");
  columns("relation")["since"] = boost::json::parse(R"({"type": "Date"})");
  columns("relation")["direct_debit"] = boost::json::parse(R"({"type": "Boolean"})");
  columns("relation")["member_number"] = boost::json::parse(R"({"type": "Code"})");
  columns("settings")["name"] = boost::json::parse(R"({"type": "Text"})");
  columns("settings")["creditor_id"] = boost::json::parse(R"({"type": "CreditorId"})");
  columns("bank_account")["iban"] = boost::json::parse(R"({"type": "Iban"})");
  columns("bank_account")["bic"] = boost::json::parse(R"({"type": "Bic"})");
  columns("bank_account")["active"] = boost::json::parse(R"({"type": "Boolean"})");
  // This reference is what ties an invoice to its run; the tests of the run totals write it and so
  // need the default of true.
  if (with_run_column)
    columns("sales_document")["contribution_run"] =
        boost::json::parse(R"({"type": "Reference", "table": "contribution_run"})");
  // The text of kServerTables is followed directly by the tables key, so it has to bring its own
  // trailing comma; the comma after the tables is added here.
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + boost::json::serialize(tables) + "," +
         kMembershipClient + "}";
}

// The documents, periods, ledger and membership modules, in registry order.
inline std::span<const Module> membership_modules() {
  // Static because the returned span owns nothing: a local vector would be gone by the time the
  // caller reads it. The modules are picked by position, so these four indexes have to follow
  // MODULES when its order changes.
  static const std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3], MODULES[47]};
  return modules;
}

// An empty end means an open one: validity("2026-01-01") has no last day, while
// validity("2026-01-01", "2026-12-31") carries both ends as day numbers.
inline Value validity(std::string_view from, std::string_view to = "") {
  return Value::Validity{day_number(from), to.empty() ? std::nullopt : std::optional<std::int32_t>(day_number(to))};
}
// The reference is copied into a string of its own, so the caller's text need not outlive the
// value; the signing date is kept as a day number.
inline Value mandate(std::string_view reference, std::string_view signed_on, MandateSequence sequence) {
  return Value::SepaMandate{SepaMandateData{std::string(reference), day_number(signed_on), sequence}};
}

// The base class is built first, from the module list and the release text, so the tables exist
// before the constructor's body writes rows into them. The body then goes in order of need, since
// later rows refer to the ids of earlier ones. Tests take those ids from fees, senior and bank and
// add their own members, types and runs through the helpers, each of which commits a transaction
// of its own.
struct Association : Shop {
  explicit Association(bool with_run_column = true) : Shop(membership_modules(), membership_release_text(with_run_column)) {
    fees = account("8400", "result", "credit");
    // Ties the key membership.membership_fees to account 8400. The row is a reference to any
    // table, so it carries the table's number beside the id, and the account must exist first.
    insert("shipped", {{"table", text("ledger_account")},
                       {"key", code("membership.membership_fees")},
                       {"row", any(table("ledger_account").number, fees)}});
    // No age bounds are given, so this type takes members of any age, with or without a birth
    // date.
    senior = member_type("Senior", "100.00", "yearly");
    bank = insert("bank_account", {{"account", ref(bank_account_ledger)},
                                   {"journal", ref(bank_journal)},
                                   {"iban", Value::Checked{"NL91ABNA0417164300"}},
                                   {"bic", Value::Checked{"ABNANL2A"}},
                                   {"active", yes()}});
    settings({{"name", text("Sportvereniging De Vliegende Hollander")},
              {"creditor_id", Value::Checked{"NL98ZZZ999999999999"}}});
  }

  // Writes one type and returns its id. The id comes from add_row, before the commit, so it is
  // returned even when the commit is refused; the refusal is then reported as a non-fatal failure
  // and the test goes on with an id that has no row.
  std::uint64_t member_type(std::string_view name, std::string_view fee, std::string_view period,
                            Cells more = {}) {
    std::vector<std::pair<std::string_view, Value>> cells{{"name", text(name)},
                                                          {"fee", amount(fee)},
                                                          {"period", choice("member_type", "period", period)},
                                                          {"vat_code", ref(vvr)}};
    // Extra cells follow the fixed ones, such as age_from and age_to for a youth type.
    for (const auto& c : more) cells.push_back(c);
    FoundTable t = table("member_type");
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    // The commit consumes the transaction, so w may not be used after this.
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // Writes only the name unless told otherwise. Without birth_date the member has no age to check,
  // and without since the hook has an empty cell to fill, so tests pass those cells when they
  // matter.
  std::uint64_t member(std::string_view name, Cells more = {}) {
    std::vector<std::pair<std::string_view, Value>> cells{{"name", text(name)}};
    for (const auto& c : more) cells.push_back(c);
    FoundTable t = table("relation");
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // A membership written in its own transaction; the commit's answer and the id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> add_membership(std::uint64_t who, std::uint64_t type,
                                                                         Value valid, std::string_view state = "active",
                                                                         Cells more = {}) {
    std::vector<std::pair<std::string_view, Value>> cells{{"member", ref(who)},
                                                          {"type", ref(type)},
                                                          {"valid", std::move(valid)},
                                                          {"state", choice("membership", "state", state)}};
    for (const auto& c : more) cells.push_back(c);
    FoundTable t = table("membership");
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    // The id is handed back beside a refusal too, which lets a test look for the row and find that
    // nothing was kept.
    return {commit_answer(std::move(w)), id};
  }
  // For memberships that are meant to be accepted: a refusal fails the test here. A test that
  // expects a refusal calls add_membership and inspects the answer itself.
  std::uint64_t membership(std::uint64_t who, std::uint64_t type, Value valid, std::string_view state = "active",
                           Cells more = {}) {
    auto [answer, id] = add_membership(who, type, std::move(valid), state, more);
    if (!answer) ADD_FAILURE() << body(answer.error());
    return id;
  }
  // Writes no state, so the schema's default of draft applies, and no total, which the hook tests
  // read back after adding invoices.
  std::uint64_t run_of(std::string_view date, std::string_view period = "yearly", Cells more = {}) {
    std::vector<std::pair<std::string_view, Value>> cells{{"date", day(date)},
                                                          {"period", choice("contribution_run", "period", period)}};
    for (const auto& c : more) cells.push_back(c);
    FoundTable t = table("contribution_run");
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }

  // Returns an empty string when no file is found for the hash, which looks the same as an
  // attachment of zero bytes. Binary mode keeps the line ends as stored, so the result can be
  // compared byte for byte.
  std::string attachment_bytes(std::string_view hash) {
    auto path = find_attachment_file(*engine, hash);
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Zero until the constructor's body fills them with the ids of the rows it writes.
  std::uint64_t fees = 0, senior = 0, bank = 0;
};

// The rows of a report's answer as compact JSON, one text per row.
inline std::vector<std::string> report_rows(const boost::json::object& answer) {
  // Each row becomes one string so that a test can compare it with a literal; an answer without a
  // rows array makes the lookup throw.
  std::vector<std::string> out;
  for (const auto& row : answer.at("rows").as_array()) out.push_back(boost::json::serialize(row));
  return out;
}

}  // namespace tarnivel::membership_test
