// What the care modules' tests share: books over a small release the test writes (its
// tables, client schema and words), with the registry's care modules chosen by index,
// action and report handlers run on a day the test chooses and as a caller with the
// roles it chooses, uploads and generated files, and report rows written as plain texts.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/db/attachments.h"
#include "logic/documents/documents_fixture.h"
#include "logic/registry/registry.h"
#include "types/decimal.h"
#include "types/hex.h"
#include "types/time.h"

namespace tarnivel::care_test {

using namespace documents_test;
using logic_test::cell_words;
using logic_test::row_texts;

// Indexes of the care modules in the registry.
inline constexpr std::size_t kChildcare = 13, kOccupationalHealth = 14, kAppointments = 22, kClaims = 35,
                             kQuestionnaires = 45, kDossier = 46, kDental = 53, kGp = 54;

// The registry's modules at these indexes, in registry order.
inline std::vector<Module> care_modules(std::initializer_list<std::size_t> indexes) {
  std::vector<Module> modules;
  // The result keeps the order in which the indexes are written. Nothing here sorts them, drops a
  // repeated one or checks one against the size of MODULES, so a caller who wants registry order
  // lists them ascending. Each module is copied, which leaves the registry itself untouched.
  for (std::size_t index : indexes) modules.push_back(MODULES[index]);
  return modules;
}

// A release of the tables (the members of "tables"), the client schema's actions and
// reports (members of those objects) and the words (the members of "words").
inline std::string care_release(const std::string& tables, const std::string& actions = "",
                                const std::string& reports = "", const std::string& words = "") {
  // The texts are joined as they are, so each argument holds bare members without outer braces or
  // a trailing comma, and an empty argument simply leaves an empty object. kServerTables stands
  // directly before "tables" and therefore has to bring its own closing comma. After the reports,
  // two braces close "reports" and "schema", which makes "words" a member of "client" beside the
  // schema. The last three close "words", "client" and the release.
  return R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + tables +
         R"(}, "client": {"schema": {"app": {"languages": ["nl", "en"]}, "actions": {)" + actions +
         R"(}, "reports": {)" + reports + R"(}}, "words": {)" + words + "}}}";
}

// The roles of an owner, who includes every other role of the product.
inline std::vector<std::string> everyone() { return {"owner", "bookkeeper", "practitioner", "staff"}; }

// The base of most fixtures below. It starts Books on a chosen list of modules and a release text,
// and adds what a test needs to act as a caller: handlers run with a given day and roles, and
// attachment files written and read back. A derived fixture passes its modules and tables to the
// constructor and then inserts its own starting rows, if it has them.
struct Care : Books {
  // The base is constructed before anything of Care itself exists, so the list can't be held in a
  // member of this struct. The static keep() stores it first and hands Books a span that is
  // already valid while its constructor runs.
  Care(std::vector<Module> chosen, const std::string& text) : Books(keep(std::move(chosen)), text) {}

  // The handler in a write transaction of a caller with the roles, as the action runner
  // would run it (without its state checks), committed when it succeeds.
  std::expected<void, ApiError> call_on(ActionHandler handler, std::string_view date, std::optional<std::uint64_t> row,
                                        std::string_view params = "{}", std::vector<std::string> roles = everyone()) {
    // The base is named explicitly because this member hides its call_on. The roles become a
    // caller here, so a test limits what the handler may see or do by passing fewer roles, such as
    // {"staff"}, instead of the default set from everyone().
    return Books::call_on(handler, date, row, params, logic_test::caller(std::move(roles)));
  }

  // The counterpart of call_on for reports: the same day, parameters and roles, but no row. With
  // the default roles the caller is an owner, so a test about restricted columns has to pass its
  // own shorter list.
  std::expected<ReportResult, ApiError> report_on(ReportHandler handler, std::string_view date,
                                                  std::string_view params = "{}",
                                                  std::vector<std::string> roles = everyone()) {
    return report_as(handler, date, params, logic_test::caller(std::move(roles)));
  }

  // The hash of an uploaded file.
  std::string upload(std::string_view bytes) {
    auto digest = write_pending_attachment(*engine, bytes);
    // A failed write throws, because the string returned has no room for an error. GoogleTest
    // turns the exception into a failure of the running test, which then stops before it can use a
    // hash that names no file.
    if (!digest) throw std::runtime_error(digest.error());
    return to_hex(std::span<const std::uint8_t>(*digest));
  }

  // The bytes of a stored or pending attachment file.
  std::string attachment_bytes(std::string_view hash) {
    auto path = find_attachment_file(*engine, hash);
    // A hash without a file gives an empty string, and so does a file that can't be opened, just
    // like a file of zero bytes. A test that means to prove a file exists should therefore compare
    // with the bytes it expects, not merely call this.
    if (!path) return {};
    // Binary mode keeps the bytes as stored. In text mode some platforms translate line endings,
    // and a comparison with generated bytes would then fail.
    std::ifstream in(*path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // The module list outlives the state that spans it.
  static std::span<const Module> keep(std::vector<Module> chosen) {
    // Lists are only added, so a span handed out stays valid until the program ends. Growth of the
    // outer vector moves the inner ones, and a moved vector keeps its heap buffer: the span points
    // into that buffer, not at the inner vector object. A container that stores its elements
    // inside itself would break this.
    static std::vector<std::vector<Module>> kept;
    static std::mutex lock;
    // The list is shared by all fixtures in the process, so adding and reading back happen under
    // one lock. The span to return is built before the guard is released, which means back() still
    // refers to the list this call added.
    std::lock_guard guard(lock);
    kept.push_back(std::move(chosen));
    return kept.back();
  }
};

// The text has to be a timestamp that parses, because the result is dereferenced without a check.
// The same holds for the decimal texts of price_of and quantity_of.
inline Value stamp(std::string_view text) { return Value::Timestamp{*parse_timestamp(text)}; }
inline Value integer(std::int64_t n) { return Value::Integer{n}; }
inline Value seconds(std::int64_t n) { return Value::Duration{n}; }
inline Value no() { return Value::Boolean{false}; }
// Without a second day the validity has no end. For example, valid("2026-01-01") starts on that
// day and stays open, while valid("2026-01-01", "2026-06-30") carries both days.
inline Value valid(std::string_view from, std::optional<std::string_view> to = std::nullopt) {
  return Value::Validity{day_number(from), to ? std::optional(day_number(*to)) : std::nullopt};
}

// The columns' keys and label keys ("-" without one), as "key:label".
inline std::vector<std::string> column_texts(const ReportResult& result) {
  std::vector<std::string> out;
  // The texts follow the order of the report's columns, so comparing the whole vector checks order
  // and presence as well as labels. A column with key "name" and no label gives "name:-".
  for (const ReportColumn& column : result.columns)
    out.push_back(std::string(column.key) + ":" + column.label.value_or("-"));
  return out;
}

// Writes a row id as "#" and its digits, so id 12 becomes "#12".
inline std::string ref_text(std::uint64_t id) { return "#" + std::to_string(id); }

// A Price or Quantity read exactly from decimal text of up to ten decimals.
inline Value price_of(std::string_view text) { return Value::Price{*parse_decimal(text, 10, 10)}; }
// Uses the same parse as price_of and differs only in the type of value it makes, so a cell of a
// Quantity column needs this one and a Price column the other.
inline Value quantity_of(std::string_view text) { return Value::Quantity{*parse_decimal(text, 10, 10)}; }

}  // namespace tarnivel::care_test

namespace tarnivel::care_test {

// Dossiers as the product has them, with fewer entry kinds and columns.
inline const std::string kDossierTables = R"(
  "settings": {"single": true, "columns": {"language": {"type": "Text"}, "time_zone": {"type": "TimeZone"},
    "dossier_retention_years": {"type": "Integer"}}},
  "relation": {"columns": {"name": {"type": "Text"}, "number": {"type": "SerialNumber"}, "code": {"type": "Code"}}},
  "dossier": {"columns": {
    "number": {"type": "SerialNumber", "required": true},
    "client": {"type": "Reference", "table": "relation", "required": true},
    "practitioner": {"type": "Reference", "table": "relation"},
    "state": {"type": "Enum", "values": ["intake", "active", "evaluated", "closed"], "required": true, "default": "intake"},
    "opened": {"type": "Date", "required": true}, "closed": {"type": "Date"},
    "close_reason": {"type": "Enum", "values": ["completed", "stopped_by_client", "referred", "moved", "other"]},
    "goal": {"type": "Text"}, "diagnosis_code": {"type": "Code", "restricted": "practitioner"},
    "consent": {"type": "Boolean", "default": false}, "consent_on": {"type": "Date"},
    "retention_until": {"type": "Date"}, "notes": {"type": "Text", "restricted": "practitioner"}},
    "indexes": {"number": {"on": "number", "unique": true}, "retention": {"on": ["state", "retention_until"]}}},
  "dossier_entry": {"columns": {
    "kind": {"type": "Enum", "values": ["session", "measurement", "note", "refraction", "audiogram"], "required": true},
    "dossier": {"type": "Reference", "table": "dossier", "required": true, "parent": true},
    "date": {"type": "Date"}, "practitioner": {"type": "Reference", "table": "relation"},
    "text": {"type": "Text", "restricted": "practitioner"}, "shared": {"type": "Boolean"},
    "about": {"type": "AnyReference"},
    "duration": {"type": "Duration", "carriers": ["session"]},
    "instrument": {"type": "Reference", "table": "instrument", "carriers": ["measurement"]},
    "value": {"type": "Quantity", "restricted": "practitioner", "carriers": ["measurement"]},
    "source": {"type": "Enum", "values": ["subjective", "objective"], "carriers": ["refraction"]},
    "right_axis": {"type": "Integer", "carriers": ["refraction"]}},
    "indexes": {"dossier": {"on": ["dossier", "date"]}}},
  "instrument": {"columns": {"code": {"type": "Code"}, "name": {"type": "Text"}}},
  "audiogram_point": {"columns": {
    "entry": {"type": "Reference", "table": "dossier_entry", "required": true, "parent": true},
    "frequency": {"type": "Integer"}, "threshold": {"type": "Integer"}}},
  "attachment": {"columns": {"hash": {"type": "Hash"}, "name": {"type": "Text"}, "size": {"type": "Integer"},
    "media_type": {"type": "MediaType"}, "attached_to": {"type": "AnyReference"},
    "role": {"type": "Enum", "values": ["upload", "pdf", "export"], "default": "upload"}},
    "indexes": {"attached_to": {"on": "attached_to"}}},
  "questionnaire_response": {"columns": {"about": {"type": "AnyReference"}}}
)";

// An entry's "from" lists the states it may start in and its "to" the state it leads to. give_copy
// has neither, so it is not tied to a state, and destroy_dossier has no "to" because it names no
// following state. Reopening leads to "active" whatever the state was before closing. Handlers run
// through Care::call_on skip these state checks, so a test can reach one with a dossier in another
// state.
inline const std::string kDossierActions = R"(
  "give_copy": {"table": "dossier"},
  "destroy_dossier": {"table": "dossier", "from": ["closed"]},
  "close_dossier": {"table": "dossier", "from": ["intake", "active", "evaluated"], "to": "closed"},
  "reopen_dossier": {"table": "dossier", "from": ["closed"], "to": "active"}
)";

// Books with only the dossier module, one client and one practitioner. The helpers dossier() and
// entry() each write one row in a transaction of their own, so what the module does at commit has
// happened by the time they return, and date_of() reads a resulting date back as text.
struct Dossiers : Care {
  // A test can replace the tables to see the module work with a different schema, or supply words
  // for texts. The actions stay fixed and there are no reports.
  explicit Dossiers(const std::string& tables = kDossierTables, const std::string& words = "")
      : Care(care_modules({kDossier}), care_release(tables, kDossierActions, "", words)) {
    // The tables are ready at this point because the base has been constructed. Both ids are kept,
    // since dossier() refers to these two relations by default.
    client = insert("relation", {{"name", text("Anna de Vries")}});
    practitioner = insert("relation", {{"name", text("Dr. Bakker")}});
  }
  std::uint64_t dossier(Cells cells = {}) {
    FoundTable t = table("dossier");
    auto w = write();
    // Only the client and the practitioner are filled in here. The table also requires a number
    // and an opening day, so a test that depends on particular values for them passes them in the
    // cells.
    std::vector<Value> values = make_row(t.table, {{"client", ref(client)}, {"practitioner", ref(practitioner)}});
    // The test's cells are set after the defaults and so win over them: a cell for "practitioner"
    // with an empty Value() gives a dossier without one.
    for (const auto& [column, value] : cells) set_cell(t.table, values, column, value);
    const std::uint64_t id = add_row(w, t.number, std::move(values));
    auto done = commit_answer(std::move(w));
    // A refused commit is recorded as a failure but does not end the test, because the fatal
    // GoogleTest macros can't be used in a function that returns a value. The id is returned all
    // the same and then names a row that was not stored, so later failures in the same test may
    // only follow from this one.
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // Adds an entry of the given kind to a dossier. The kind has to be one of the values in the
  // table, and it decides which extra cells make sense: "duration" belongs to a session,
  // "instrument" and "value" to a measurement, "source" and "right_axis" to a refraction, as their
  // "carriers" say.
  std::uint64_t entry(std::uint64_t dossier_id, std::string_view kind, Cells cells = {}) {
    FoundTable t = table("dossier_entry");
    auto w = write();
    std::vector<Value> values = make_row(t.table, {{"dossier", ref(dossier_id)}, {"kind", choice("dossier_entry", "kind", kind)}});
    // These come last, so a cell can also replace the dossier or the kind set above.
    for (const auto& [column, value] : cells) set_cell(t.table, values, column, value);
    const std::uint64_t id = add_row(w, t.number, std::move(values));
    auto done = commit_answer(std::move(w));
    // As in dossier(), a refusal is reported without stopping the test, and the id below is then
    // that of a row that was not stored.
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  std::string date_of(std::uint64_t dossier_id, std::string_view column) {
    const Value value = cell_of("dossier", dossier_id, column);
    // An empty date becomes "-", so a test can compare with one string whether or not the date is
    // set, without reading a Date out of a null value.
    return value.is_null() ? "-" : format_date(value.get<Value::Date>().day);
  }
  std::uint64_t client = 0, practitioner = 0;
};

}  // namespace tarnivel::care_test

namespace tarnivel::care_test {

// Appointments on resources, in the zone Europe/Amsterdam (one hour ahead of UTC in
// winter), with the hours of people for the occupancy without resources.
inline const std::string kAppointmentTables = R"(
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"},
    "kind": {"type": "Enum", "values": ["client", "employee", "freelancer"], "default": "client"},
    "hours_per_week": {"type": "Duration"}, "billable_target": {"type": "Percentage", "restricted": "owner"}}},
  "product": {"columns": {"name": {"type": "Text"}, "duration": {"type": "Duration"}, "buffer": {"type": "Duration"}}},
  "resource": {"columns": {"name": {"type": "Text"}, "capacity": {"type": "Integer"}}},
  "appointment": {"columns": {
    "client": {"type": "Reference", "table": "relation"},
    "resource": {"type": "Reference", "table": "resource", "required": true},
    "service": {"type": "Reference", "table": "product"},
    "start": {"type": "Timestamp", "required": true}, "end": {"type": "Timestamp", "required": true},
    "state": {"type": "Enum", "values": ["requested", "confirmed", "arrived", "done", "no_show", "cancelled"],
              "required": true, "default": "confirmed"},
    "reminder_sent": {"type": "Timestamp"}, "cancelled_on": {"type": "Timestamp"}},
    "indexes": {"resource": {"on": ["resource", "start"]}}},
  "availability": {"columns": {"resource": {"type": "Reference", "table": "resource", "parent": true},
    "weekday": {"type": "Enum", "values": ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"]},
    "from": {"type": "Time"}, "to": {"type": "Time"}, "valid": {"type": "Validity"}},
    "indexes": {"resource": {"on": ["resource", "weekday"]}}},
  "blocked_time": {"columns": {"resource": {"type": "Reference", "table": "resource"},
    "from": {"type": "Timestamp"}, "to": {"type": "Timestamp"}, "recurrence": {"type": "Recurrence"}},
    "indexes": {"resource": {"on": ["resource", "from"]}}}
)";

// Confirming starts only from "requested", while cancelling and rescheduling also accept
// "confirmed"; none of them starts from "arrived", "done", "no_show" or "cancelled". reschedule
// has no "to", so it declares no change of state.
inline const std::string kAppointmentActions = R"(
  "confirm_appointment": {"table": "appointment", "from": ["requested"], "to": "confirmed"},
  "cancel_appointment": {"table": "appointment", "from": ["requested", "confirmed"], "to": "cancelled"},
  "reschedule": {"table": "appointment", "from": ["requested", "confirmed"]}
)";

// Books with only the appointments module and one client, who is on each appointment that book()
// makes. A test first creates a resource and then books on its id. Unlike the dossier helpers,
// book() hands the commit's answer back, because a refusal is often what the test is after;
// refusal() turns that answer into text.
struct Agenda : Care {
  explicit Agenda(const std::string& tables = kAppointmentTables)
      : Care(care_modules({kAppointments}), care_release(tables, kAppointmentActions)) {
    client = insert("relation", {{"name", text("Anna de Vries")}});
  }
  std::uint64_t resource(std::int64_t capacity) {
    // Resources made here share one name, so a test tells them apart by id.
    return insert("resource", {{"name", text("Stoel")}, {"capacity", integer(capacity)}});
  }
  // An appointment in its own transaction: the commit's answer and the id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> book(std::uint64_t on, std::string_view start,
                                                                std::optional<std::string_view> end,
                                                                std::string_view state = "confirmed",
                                                                Value service = Value()) {
    FoundTable t = table("appointment");
    auto w = write();
    // Without an end the cell is left empty although the table requires one, which lets a test see
    // what the commit makes of it. The state is written directly as a cell and not through an
    // action, so an appointment can begin its life as "done" or "cancelled".
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, {{"client", ref(client)}, {"resource", ref(on)},
                                                                     {"start", stamp(start)},
                                                                     {"end", end ? stamp(*end) : Value()},
                                                                     {"state", choice("appointment", "state", state)},
                                                                     {"service", std::move(service)}}));
    // The id was given out when the row was added, before the commit. It is therefore returned for
    // a refused appointment too, and a test should look at the answer before it uses the id.
    return {commit_answer(std::move(w)), id};
  }
  std::uint64_t client = 0;
};

// The reason of a refused commit; "" when it was accepted.
inline std::string refusal(const std::expected<void, ApiError>& answer) {
  // Only an accepted commit gives the empty string, since a refusal puts at least a space and a
  // colon in the text. Comparing with "" is thus a full check for success, and a mismatch prints
  // the reason.
  if (answer) return "";
  // The parameter is optional and may be of another type, so it is used only when it is present
  // and a string. An error with code "x", no column and no such parameter reads "x -: ".
  const auto* why = answer.error().params().if_contains("why");
  return std::string(answer.error().code) + " " + answer.error().column().value_or("-") + ": " +
         (why && why->is_string() ? std::string(why->get_string()) : std::string());
}

}  // namespace tarnivel::care_test

namespace tarnivel::care_test {

// Claims on insurers over the documents tests' shop (its chart, journals and VAT codes),
// with the documents, periods, ledger and claims modules of the registry.
inline const std::string kClaimTables = R"(
  "claim": {"columns": {"number": {"type": "SerialNumber", "required": true},
    "payer": {"type": "Reference", "table": "relation", "required": true},
    "standard": {"type": "Enum", "values": ["pm304", "mz301"], "required": true, "default": "pm304"},
    "date": {"type": "Date", "required": true},
    "state": {"type": "Enum", "values": ["to_submit", "submitted", "accepted", "rejected", "paid"], "required": true,
              "default": "to_submit"},
    "amount": {"type": "Amount", "required": true, "default": "0.00"}, "submitted_on": {"type": "Timestamp"},
    "entry": {"type": "Reference", "table": "entry"}, "notes": {"type": "Text"}},
    "indexes": {"number": {"on": "number", "unique": true}, "payer": {"on": ["payer", "date"]}}},
  "claim_line": {"columns": {"claim": {"type": "Reference", "table": "claim", "required": true, "parent": true},
    "position": {"type": "Integer", "required": true}, "date": {"type": "Date", "required": true},
    "treatment_code": {"type": "Reference", "table": "treatment_code", "required": true},
    "quantity": {"type": "Quantity", "required": true, "default": "1"}, "tariff": {"type": "Price", "required": true},
    "amount": {"type": "Amount", "required": true}, "insured": {"type": "Reference", "table": "relation"},
    "diagnosis_code": {"type": "Code", "restricted": "practitioner"}},
    "indexes": {"claim": {"on": ["claim", "position"]}}},
  "claim_return": {"columns": {"claim": {"type": "Reference", "table": "claim", "required": true},
    "line": {"type": "Reference", "table": "claim_line"}, "received": {"type": "Timestamp"},
    "code": {"type": "Code"}, "granted": {"type": "Amount"}},
    "indexes": {"claim": {"on": ["claim", "received"]}, "line": {"on": "line"}}},
  "treatment_code": {"columns": {"code": {"type": "Code", "required": true}, "name": {"type": "Text"},
    "tariff": {"type": "Price"}, "product": {"type": "Reference", "table": "product"}, "valid": {"type": "Validity"}}},
  "contracted_tariff": {"columns": {"payer": {"type": "Reference", "table": "relation"},
    "treatment_code": {"type": "Reference", "table": "treatment_code", "required": true},
    "tariff": {"type": "Price", "required": true}, "valid": {"type": "Validity"}},
    "indexes": {"treatment_code": {"on": ["treatment_code", "valid"]}}}
)";

// This is the complete "client" member, not bare members as the other fixtures use, because Claims
// assembles its release itself. A claim runs from "to_submit" to "submitted" and then to
// "accepted" or "rejected"; a rejected one returns to "to_submit" through resubmit_claim and can
// go round again. No action here leads to "paid". process_returns names no table, so it is not
// tied to a single claim.
inline const std::string kClaimClient = R"(
  "client": {"schema": {"app": {"languages": ["nl", "en"]}, "actions": {
    "submit_claim": {"table": "claim", "from": ["to_submit"], "to": "submitted"},
    "accept_claim": {"table": "claim", "from": ["submitted"], "to": "accepted"},
    "reject_claim": {"table": "claim", "from": ["submitted"], "to": "rejected"},
    "resubmit_claim": {"table": "claim", "from": ["rejected"], "to": "to_submit"},
    "process_returns": {}},
    "reports": {"claims_overview": {"parameters": {"from": {"type": "Date"}, "to": {"type": "Date"}}}}},
  "words": {}}
)";

inline std::span<const Module> claim_modules() {
  // The list is built on the first call and lives until the program ends, so the span returned
  // stays valid for each Claims fixture. That is the same need Care::keep() serves, but that
  // function is private to Care, which Claims does not derive from. The language makes this first
  // initialisation safe across threads, so no lock is needed.
  static const std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3], MODULES[kClaims]};
  return modules;
}

// Derives from Shop and not from Care, because claims are booked in a ledger and need the shop's
// tables. It adds two insurers, a patient and one treatment. A test makes a claim, adds lines to
// it with add_line() or line_of(), and runs the actions on it.
struct Claims : Shop {
  // The claim tables refer to "relation", "product" and "entry" without defining them, so they
  // only work together with the tables joined before them. The comma between kShopTables and
  // kClaimTables is added here, which means neither text may end in one.
  Claims()
      : Shop(claim_modules(), R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + kShopTables + "," +
                                  kClaimTables + "}," + kClaimClient + "}") {
    insurer = insert("relation", {{"name", text("Zorgverzekeraar Noord")}});
    other_insurer = insert("relation", {{"name", text("Zorgverzekeraar Zuid")}});
    patient = insert("relation", {{"name", text("Anna de Vries")}});
    // The treatment has a tariff of 40.00 but names no product, so revenue from it can't take its
    // account from a product. Tests that need such an account call ship_insurers_account().
    treatment = insert("treatment_code", {{"code", code("1000")}, {"tariff", price_of("40.00")}});
  }
  std::uint64_t claim(std::string_view date, std::uint64_t payer = 0) {
    // A payer of 0 means that none was given, and the claim then goes to insurer; pass
    // other_insurer for a claim on the second one. The number, state and amount are not set here.
    return insert("claim", {{"payer", ref(payer ? payer : insurer)}, {"date", day(date)}});
  }
  // A line of the treatment on the date; the commit's answer and the line's id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> add_line(std::uint64_t claim_id, Cells cells = {},
                                                                   std::string_view date = "2026-02-15") {
    FoundTable t = table("claim_line");
    auto w = write();
    // The position, the tariff and the amount are required by the table but left out on purpose of
    // this row. Whatever the commit does about them, filling in or refusing, shows in the stored
    // row or in the answer.
    std::vector<Value> values =
        make_row(t.table, {{"claim", ref(claim_id)}, {"date", day(date)}, {"treatment_code", ref(treatment)},
                           {"insured", ref(patient)}});
    // Set after the defaults, so a test can replace the treatment, the date or the insured person,
    // or supply a tariff of its own.
    for (const auto& [column, value] : cells) set_cell(t.table, values, column, value);
    const std::uint64_t id = add_row(w, t.number, std::move(values));
    // The answer is not checked here, so that tests can examine a refusal. The id is also returned
    // when the commit was refused and then names no stored line.
    return {commit_answer(std::move(w)), id};
  }
  std::uint64_t line_of(std::uint64_t claim_id, std::string_view tariff) {
    // For tests in which the line is only preparation: it passes the tariff explicitly, uses
    // add_line's default date, and reports a refusal as a test failure instead of handing it back.
    // The test goes on after such a failure.
    auto [answer, id] = add_line(claim_id, {{"tariff", price_of(tariff)}});
    if (!answer) ADD_FAILURE() << body(answer.error());
    return id;
  }
  // The claim's revenue account when no product names one.
  std::uint64_t ship_insurers_account() {
    // The account has to exist first, because the shipped row below stores its id.
    const std::uint64_t account_id = account("8100", "result", "credit");
    // Ties the key "claims.insurers" to the account. The row is stored as table number plus id,
    // since the column can refer to rows of different tables. The key has to match the text
    // exactly to be found.
    insert("shipped", {{"table", text("ledger_account")}, {"key", code("claims.insurers")},
                       {"row", any(table("ledger_account").number, account_id)}});
    return account_id;
  }
  std::uint64_t insurer = 0, other_insurer = 0, patient = 0, treatment = 0;
};

}  // namespace tarnivel::care_test

namespace tarnivel::care_test {

// A day-care organisation: groups, placements, attendance, parents as addressees, the
// fiscal year, the invoices for care and the yearly statements.
inline const std::string kChildcareTables = R"(
  "settings": {"single": true, "columns": {"name": {"type": "Text"}, "lrk_number": {"type": "Code"},
    "time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"}, "bsn": {"type": "Text"}, "birth_date": {"type": "Date"},
    "benefit_applicant": {"type": "Boolean"}}},
  "group": {"columns": {"name": {"type": "Text"}, "capacity": {"type": "Integer"}}},
  "placement": {"columns": {"client": {"type": "Reference", "table": "relation"},
    "group": {"type": "Reference", "table": "group"},
    "state": {"type": "Enum", "values": ["applied", "offered", "active", "ended", "withdrawn"], "default": "applied"},
    "start": {"type": "Date"}, "end": {"type": "Date"}}},
  "attendance_day": {"columns": {"placement": {"type": "Reference", "table": "placement"}, "date": {"type": "Date"},
    "state": {"type": "Enum", "values": ["expected", "present", "absent", "extra", "swapped"]},
    "hours": {"type": "Duration"}, "arrived": {"type": "Time"}, "left": {"type": "Time"}}},
  "addressee": {"columns": {"relation": {"type": "Reference", "table": "relation"},
    "addressee": {"type": "Reference", "table": "relation"},
    "kind": {"type": "Enum", "values": ["parent", "guardian", "caregiver", "employer", "owner", "other"]},
    "valid": {"type": "Validity"}},
    "indexes": {"relation": {"on": ["relation", "valid"]}}},
  "fiscal_year": {"columns": {"year": {"type": "Integer"}, "start": {"type": "Date"}, "end": {"type": "Date"}}},
  "sales_document": {"columns": {
    "type": {"type": "Enum", "values": ["quote", "order", "invoice", "credit_note"], "default": "invoice"},
    "state": {"type": "Enum", "values": ["draft", "sent", "accepted", "rejected", "paid", "void"], "default": "draft"},
    "date": {"type": "Date"}, "client": {"type": "Reference", "table": "relation"}, "gross": {"type": "Amount"}}},
  "childcare_statement": {"columns": {"fiscal_year": {"type": "Reference", "table": "fiscal_year"},
    "client": {"type": "Reference", "table": "relation"}, "applicant": {"type": "Reference", "table": "relation"},
    "hours": {"type": "Duration"}, "amount": {"type": "Amount"},
    "state": {"type": "Enum", "values": ["draft", "sent"]}, "document": {"type": "Hash"}},
    "indexes": {"key": {"on": ["fiscal_year", "client", "applicant"]}}},
  "attachment": {"columns": {"hash": {"type": "Hash"}, "name": {"type": "Text"}, "size": {"type": "Integer"},
    "media_type": {"type": "MediaType"}, "attached_to": {"type": "AnyReference"},
    "role": {"type": "Enum", "values": ["upload", "pdf", "export"], "default": "upload"}},
    "indexes": {"attached_to": {"on": "attached_to"}}}
)";

// Books with only the childcare module and no starting rows. The helpers build on each other's
// ids: group() and child() first, then place() to put the child in the group, then attend() for a
// day of that placement. Years, addressees and invoices are left for the test to insert.
struct Daycare : Care {
  explicit Daycare(const std::string& tables = kChildcareTables)
      : Care(care_modules({kChildcare}),
             care_release(tables, R"("make_childcare_statements": {"table": "fiscal_year"})",
                          R"("ratio": {}, "occupancy_over_time": {})")) {}
  std::uint64_t group(std::optional<std::int64_t> capacity) {
    // A group without a capacity is not the same as one with capacity 0: nullopt leaves the cell
    // empty, while group(0) stores a zero.
    return insert("group", {{"name", text("Rupsjes")}, {"capacity", capacity ? integer(*capacity) : Value()}});
  }
  std::uint64_t child(std::optional<std::string_view> born = std::nullopt, std::string_view name = "Sem") {
    // Without a birth date the cell stays empty, so a test can also cover a child whose age is
    // unknown.
    return insert("relation", {{"name", text(name)}, {"birth_date", born ? day(*born) : Value()}});
  }
  std::uint64_t place(std::uint64_t child_id, std::uint64_t group_id, std::string_view state,
                      std::optional<std::string_view> start, std::optional<std::string_view> end = std::nullopt) {
    // The state is written as given and is independent of the dates, so a test can combine, for
    // instance, "ended" with no end date. Missing dates become empty cells. An omitted end leaves
    // the placement open.
    return insert("placement", {{"client", ref(child_id)}, {"group", ref(group_id)},
                                {"state", choice("placement", "state", state)},
                                {"start", start ? day(*start) : Value()}, {"end", end ? day(*end) : Value()}});
  }
  std::uint64_t attend(std::uint64_t placement, std::string_view date, std::string_view state, Cells cells = {}) {
    // An empty state text gives an empty cell. The column has no default in these tables, so this
    // is how a test gets a day without a state.
    const std::uint64_t id = insert("attendance_day", {{"placement", ref(placement)}, {"date", day(date)},
                                                       {"state", state.empty() ? Value() : choice("attendance_day", "state", state)}});
    // The extra cells are written as a change to the row just inserted, so the module meets an
    // insert followed by a change, not one row with everything in it. A cell given here replaces
    // what the insert wrote. A failed change is reported, but the id is still returned.
    if (cells.size() > 0) {
      EXPECT_TRUE(change("attendance_day", id, cells));
    }
    return id;
  }
};

}  // namespace tarnivel::care_test

namespace tarnivel::care_test {

// A general practice: prescriptions with their medication lines, products with their
// article numbers and the postcodes of the surcharge.
inline const std::string kPracticeTables = R"(
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"}}},
  "prescription": {"columns": {"number": {"type": "SerialNumber"}, "date": {"type": "Date"},
    "received": {"type": "Timestamp"},
    "state": {"type": "Enum", "values": ["received", "prescribed", "delivered"], "default": "prescribed"},
    "client": {"type": "Reference", "table": "relation"},
    "prescriber": {"type": "Reference", "table": "relation", "restricted": "practitioner"},
    "sale": {"type": "Text"}, "notes": {"type": "Text"}, "pharmacy": {"type": "Text"}},
    "indexes": {"client": {"on": ["client", "date"]}}},
  "prescription_line": {"columns": {"prescription": {"type": "Reference", "table": "prescription", "parent": true},
    "medication": {"type": "Text"}, "code": {"type": "Code"}, "dosage": {"type": "Text"}, "quantity": {"type": "Quantity"},
    "start": {"type": "Date"}, "end": {"type": "Date"},
    "state": {"type": "Enum", "values": ["active", "completed", "stopped"], "default": "active"},
    "stop_reason": {"type": "Text"}},
    "indexes": {"prescription": {"on": "prescription"}}},
  "product": {"columns": {"code": {"type": "Code"}, "name": {"type": "Text"}, "zi_number": {"type": "Code"}},
    "indexes": {"code": {"on": "code", "unique": true}}},
  "surcharge_postcode": {"columns": {"postcode": {"type": "Postcode"}, "valid": {"type": "Validity"}},
    "indexes": {"postcode": {"on": ["postcode", "valid"]}}}
)";

// Books with only the general practice module, one patient and one prescriber. prescription()
// makes the head and medication() adds a line to it by its id.
struct Practice : Care {
  // repeat_prescription works on a line, not on the prescription, so a test passes it an id from
  // medication(). The two imports name no table and so are not tied to a row.
  explicit Practice(const std::string& tables = kPracticeTables)
      : Care(care_modules({kGp}),
             care_release(tables, R"("repeat_prescription": {"table": "prescription_line"},
                                     "import_g_standard": {}, "import_surcharge_postcodes": {})",
                          R"("medication_overview": {})")) {
    client = insert("relation", {{"name", text("Anna de Vries")}});
    doctor = insert("relation", {{"name", text("Dr. Bakker")}});
  }
  std::uint64_t prescription(std::optional<std::string_view> date, std::uint64_t for_client = 0) {
    // A for_client of 0 means the fixture's own client. The date can be left out to get a
    // prescription without one. The notes and the pharmacy are fixed texts, so a test can
    // recognise them wherever they are carried over.
    return insert("prescription", {{"client", ref(for_client ? for_client : client)}, {"prescriber", ref(doctor)},
                                   {"date", date ? day(*date) : Value()}, {"notes", text("bij de maaltijd")},
                                   {"pharmacy", text("Apotheek Centrum")}});
  }
  std::uint64_t medication(std::uint64_t prescription_id, std::string_view name, Cells cells = {}) {
    // The dosage is the same for each line unless the cells replace it, so lines are told apart by
    // their medication or id. Start, end and state are left to the table's defaults or to the
    // cells.
    const std::uint64_t id = insert("prescription_line", {{"prescription", ref(prescription_id)},
                                                          {"medication", text(name)}, {"dosage", text("2 dd 1")}});
    // Applied as a separate change after the insert, as in Daycare::attend(), and skipped when
    // there is nothing to change. This is how a line gets an end date, a code or a state such as
    // "stopped".
    if (cells.size() > 0) {
      EXPECT_TRUE(change("prescription_line", id, cells));
    }
    return id;
  }
  std::uint64_t client = 0, doctor = 0;
};

}  // namespace tarnivel::care_test

namespace tarnivel::care_test {

// A dental practice: treatment plans with their lines, relations due for a recall and
// the element statuses of a dossier.
inline const std::string kDentalTables = R"(
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"}, "active": {"type": "Boolean"},
    "next_recall": {"type": "Date", "restricted": "practitioner"}, "recall_invited": {"type": "Date"},
    "next_hygiene": {"type": "Date"}, "hygiene_invited": {"type": "Date"}}},
  "dossier": {"columns": {"client": {"type": "Reference", "table": "relation"}}},
  "treatment_code": {"columns": {"code": {"type": "Code"}, "tariff": {"type": "Price"}}},
  "treatment_plan": {"columns": {"number": {"type": "SerialNumber"}, "date": {"type": "Date"},
    "client": {"type": "Reference", "table": "relation"}, "estimate": {"type": "Amount"}}},
  "treatment_plan_line": {"columns": {"plan": {"type": "Reference", "table": "treatment_plan", "parent": true},
    "treatment_code": {"type": "Reference", "table": "treatment_code"}, "tariff": {"type": "Price"},
    "quantity": {"type": "Quantity"}, "amount": {"type": "Amount"}, "lab_cost": {"type": "Amount"}},
    "indexes": {"plan": {"on": "plan"}}},
  "element_status": {"columns": {"dossier": {"type": "Reference", "table": "dossier"}, "element": {"type": "Text"},
    "presence": {"type": "Enum", "values": ["present", "missing", "implant"]}, "restoration": {"type": "Text"},
    "surfaces": {"type": "Text"}, "root_canal": {"type": "Boolean"}, "caries": {"type": "Boolean"},
    "mobility": {"type": "Integer"}, "notes": {"type": "Text", "restricted": "practitioner"}},
    "indexes": {"key": {"on": ["dossier", "presence"]}}}
)";

// Books with only the dental module, without starting rows, helpers or declared actions: tests
// insert their own relations, plans and element statuses and run the two reports on them with
// report_on(). Other tables can be passed to see how the module behaves with a different schema.
struct Dentist : Care {
  explicit Dentist(const std::string& tables = kDentalTables)
      : Care(care_modules({kDental}),
             care_release(tables, "", R"("recall_due": {}, "dental_chart": {})")) {}
};

}  // namespace tarnivel::care_test

namespace tarnivel::care_test {

// Questionnaires as the product ships them, with relations to send them to.
inline const std::string kQuestionnaireTables = R"(
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"}}},
  "questionnaire": {"columns": {"code": {"type": "Code", "required": true}, "name": {"type": "Text", "required": true}, "description": {"type": "Text"}, "scoring": {"type": "Enum", "values": ["none", "sum", "average"], "required": true, "default": "none"}, "score_min": {"type": "Integer"}, "score_max": {"type": "Integer"}, "higher_is_better": {"type": "Boolean", "required": true, "default": true}, "active": {"type": "Boolean", "required": true, "default": true}}, "indexes": {"code": {"on": "code", "unique": true}}},
  "question": {"columns": {"questionnaire": {"type": "Reference", "table": "questionnaire", "required": true, "parent": true}, "position": {"type": "Integer", "required": true}, "text": {"type": "Text", "required": true}, "kind": {"type": "Enum", "values": ["choice", "multiple", "scale", "number", "text", "date", "yes_no"], "required": true, "default": "choice"}, "scale_min": {"type": "Integer"}, "scale_max": {"type": "Integer"}, "scale_min_label": {"type": "Text"}, "scale_max_label": {"type": "Text"}, "required": {"type": "Boolean", "required": true, "default": true}, "weight": {"type": "Integer", "required": true, "default": 1}, "section": {"type": "Text"}}, "indexes": {"questionnaire": {"on": ["questionnaire", "position"]}}},
  "question_option": {"columns": {"question": {"type": "Reference", "table": "question", "required": true, "parent": true}, "position": {"type": "Integer", "required": true}, "text": {"type": "Text", "required": true}, "score": {"type": "Integer"}}, "indexes": {"question": {"on": ["question", "position"]}}},
  "response": {"columns": {"questionnaire": {"type": "Reference", "table": "questionnaire", "required": true}, "respondent": {"type": "Reference", "table": "relation", "required": true}, "about": {"type": "AnyReference"}, "state": {"type": "Enum", "values": ["sent", "in_progress", "done"], "required": true, "default": "sent"}, "sent": {"type": "Timestamp", "required": true}, "expires": {"type": "Date"}, "done": {"type": "Timestamp"}, "token": {"type": "Code"}, "score": {"type": "Integer", "restricted": "owner"}, "filled_by": {"type": "Enum", "values": ["respondent", "staff"], "required": true, "default": "respondent"}, "notes": {"type": "Text", "restricted": "owner"}}, "indexes": {"respondent": {"on": ["respondent", "questionnaire", "done"]}, "about": {"on": ["about", "done"]}, "state": {"on": ["state", "sent"]}, "token": {"on": "token", "unique": true}, "scores": {"on": ["questionnaire", "respondent"], "sum": "score"}}},
  "answer": {"columns": {"response": {"type": "Reference", "table": "response", "required": true, "parent": true}, "question": {"type": "Reference", "table": "question", "required": true}, "option": {"type": "Reference", "table": "question_option"}, "number": {"type": "Quantity", "restricted": "owner"}, "text": {"type": "Text", "restricted": "owner"}, "date": {"type": "Date"}, "yes": {"type": "Boolean"}, "score": {"type": "Integer", "restricted": "owner"}, "skipped": {"type": "Boolean", "required": true, "default": false}}, "indexes": {"response": {"on": ["response", "question"], "unique": true}}}
)";

// Books with only the questionnaires module and one respondent. A questionnaire is built from the
// top down, because question() needs the id of the questionnaire and option() that of the
// question. respond() then stores a response together with its answers and returns the commit's
// answer, so both accepted and refused responses can be tested.
struct Surveys : Care {
  // fill_in is declared for responses that are "sent" or "in_progress" and ends in "done".
  // respond() does not go through it: it writes the state straight into the row.
  explicit Surveys(const std::string& tables = kQuestionnaireTables)
      : Care(care_modules({kQuestionnaires}),
             care_release(tables, R"("duplicate_questionnaire": {"table": "questionnaire"},
                                     "fill_in": {"table": "response", "from": ["sent", "in_progress"], "to": "done"})",
                          R"("scores_over_time": {}, "questionnaire_results": {})")) {
    respondent = insert("relation", {{"name", text("Anna de Vries")}});
  }
  std::uint64_t questionnaire(std::string_view code_text, std::string_view scoring = "none") {
    // The code has a unique index, so two questionnaires in one test need different codes, while
    // the name may repeat. With the default scoring of "none" a test about scores has to ask for
    // "sum" or "average".
    return insert("questionnaire", {{"code", code(code_text)}, {"name", text("Vragenlijst")},
                                    {"scoring", choice("questionnaire", "scoring", scoring)}});
  }
  std::uint64_t question(std::uint64_t of, std::optional<std::int64_t> position, std::string_view kind = "choice",
                         bool required = true, std::int64_t weight = 1) {
    // A missing position leaves a required cell empty, so a test can see how the module deals with
    // that. The kind is not matched with other cells: a "scale" question made here has no
    // scale_min or scale_max until the test sets them.
    return insert("question", {{"questionnaire", ref(of)}, {"position", position ? integer(*position) : Value()},
                               {"text", text("Hoe gaat het?")}, {"kind", choice("question", "kind", kind)},
                               {"required", Value::Boolean{required}}, {"weight", integer(weight)}});
  }
  std::uint64_t option(std::uint64_t of, std::int64_t position, std::optional<std::int64_t> score) {
    // An option without a score differs from one with score 0: nullopt leaves the cell empty, and
    // 0 is stored as a number that can count in an average.
    return insert("question_option", {{"question", ref(of)}, {"position", integer(position)}, {"text", text("Goed")},
                                      {"score", score ? integer(*score) : Value()}});
  }
  // A response in its own transaction with its answers (cells each); the commit's answer
  // and the response's id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> respond(
      std::uint64_t to, std::string_view state, std::vector<std::vector<std::pair<std::string_view, Value>>> answers,
      std::vector<std::pair<std::string_view, Value>> cells = {}) {
    FoundTable responses = table("response");
    FoundTable answer_table = table("answer");
    // One transaction holds the response and its answers, so the commit judges them together. With
    // a commit each, a response written as "done" would be judged before a single answer existed.
    auto w = write();
    std::vector<Value> values = make_row(responses.table, {{"questionnaire", ref(to)}, {"respondent", ref(respondent)},
                                                           {"state", choice("response", "state", state)}});
    // The cells can replace the questionnaire, the respondent or the state, and add others such as
    // "expires" or "about".
    for (const auto& [column, value] : cells) set_cell(responses.table, values, column, value);
    // The response is added before its answers because they refer to it by the id given out here.
    const std::uint64_t id = add_row(w, responses.number, std::move(values));
    for (auto& answer : answers) {
      // An answer starts with nothing but its response, so its cells must name the question, which
      // is required, besides the option, number or text. Two answers to the same question clash,
      // since the table's index on response and question is unique.
      std::vector<Value> row = make_row(answer_table.table, {{"response", ref(id)}});
      for (const auto& [column, value] : answer) set_cell(answer_table.table, row, column, value);
      add_row(w, answer_table.number, std::move(row));
    }
    // There is one answer for the whole transaction, so a single refused answer row also keeps the
    // response from being stored. The id returned is then of no use.
    return {commit_answer(std::move(w)), id};
  }
  std::uint64_t respondent = 0;
};

}  // namespace tarnivel::care_test
