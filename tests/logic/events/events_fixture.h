// Administrations for the tests of events, hospitality and bookings: the documents tests'
// shop with the tables of the module under test merged in (new tables added, columns and
// indexes of the shop's tables extended), over the real registry's documents, periods and
// ledger modules and the modules the test names; with short ways to run actions and
// reports on a day of the test's choosing and to read cells as words.
//
// The events shop holds the event tables of the product and the admission tables, with
// the events and admission modules; the lodging, rental (with car hire), agency and stage
// shops hold the tables that a release for those trades would carry, with their modules.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/documents/documents_fixture.h"
#include "logic/core/run_report.h"
#include "logic/registry/registry.h"
#include "types/decimal.h"

namespace tarnivel::events_test {

using namespace documents_test;
using logic_test::cell_words;

// The tables of `base` (a JSON object of table definitions) with these merged in: a table
// the base lacks is added, one it has gets the given columns and indexes besides its own.
inline std::string merged_into(std::string_view base, std::string_view extra) {
  // Merging works on parsed objects, so the order of keys in either text does not matter. Where
  // both sides define the same column or index, the definition in `extra` replaces the one in
  // `base`.
  boost::json::object tables = boost::json::parse(base).as_object();
  const boost::json::value added_tables = boost::json::parse(extra);
  for (const auto& [name, definition] : added_tables.as_object()) {
    // The lookup is done anew for each table, because the pointer leads into `tables` and adding a
    // table there can move its entries.
    boost::json::value* held = tables.if_contains(name);
    if (held == nullptr) {
      // A table the base lacks is taken over whole, with whatever its definition holds, so no
      // parts are left to merge in this round.
      tables[name] = definition;
      continue;
    }
    // For a table both sides have, these two parts are merged and anything else in the added
    // definition is passed over.
    for (std::string_view part : {"columns", "indexes"}) {
      const boost::json::value* added = definition.as_object().if_contains(part);
      if (added == nullptr) continue;
      boost::json::value& into = held->as_object()[part];
      // The base table may lack the part: indexing it then makes a null, which has to become an
      // object before keys can go in. The table event in kEventTables has no indexes, for example,
      // and gets its index edition from kStageTables this way.
      if (!into.is_object()) into.emplace_object();
      for (const auto& [key, value] : added->as_object()) into.as_object()[key] = value;
    }
  }
  // The result goes back to text because the release is put together as text, and because it can
  // then serve as the base of another merge, as StageShop does with its tables.
  return boost::json::serialize(tables);
}
// The shop's tables with these merged in.
inline std::string merged_tables(std::string_view extra) { return merged_into("{" + kShopTables + "}", extra); }

// A release of the shop's tables merged with `extra`, with the client's actions and
// reports (JSON objects) and words ({"en": {...}}).
inline std::string bookings_release_text(std::string_view extra, std::string_view actions = "{}",
                                         std::string_view reports = "{}", std::string_view words = "{}") {
  // The pieces are pasted together without being parsed, so a slip in the JSON of actions, reports
  // or words shows up when the release is read, not here. No comma is added between kServerTables
  // and "tables", so kServerTables has to end with its own.
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + merged_tables(extra) +
         R"(, "client": {"schema": {"app": {"languages": ["nl", "en"]}, "actions": )" + std::string(actions) +
         R"(, "reports": )" + std::string(reports) + R"(}, "words": )" + std::string(words) + "}}";
}

// The documents, periods and ledger modules, then those given, in the given order.
inline std::vector<Module> modules_with(std::initializer_list<std::size_t> positions) {
  // The numbers are positions in the registry's MODULES, so moving an entry there changes which
  // module a shop runs. The three fixed ones come first: modules_with({48, 49}) gives positions 1,
  // 2, 3, 48, 49.
  std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3]};
  for (std::size_t position : positions) modules.push_back(MODULES[position]);
  return modules;
}

// The call in the loop passes a single Value and so reaches the cell_words brought in from
// logic_test. This overload and the next add the forms for a row and for a whole report.
inline std::vector<std::string> cell_words(const std::vector<Value>& cells) {
  std::vector<std::string> out;
  for (const Value& value : cells) out.push_back(cell_words(value));
  return out;
}
// Rows and cells keep the order of the report, so a test can compare the whole result with one
// nested list of words. Just the rows are read; anything else the report result carries is left to
// the test.
inline std::vector<std::vector<std::string>> cell_words(const ReportResult& report) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : report.rows) out.push_back(cell_words(row));
  return out;
}

// Bodies are compared as whole text, so the order of the keys and the lack of spaces are part of
// what is expected. The column is null because the error is about the row and not about one of its
// cells.
inline const std::string kMissingBody = R"({"code":"missing","params":{},"column":null})";
// The column name is pasted in without escaping, which suits plain column names.
inline std::string required_body(std::string_view column) {
  return R"({"code":"required","params":{},"column":")" + std::string(column) + R"("})";
}

// The text has to be a readable instant, such as "2026-05-01T08:00:00Z": the parsed value is taken
// out without a check, so this is meant for literals in tests and not for trying out bad input.
inline Value at(std::string_view text) { return Value::Timestamp{*parse_timestamp(text)}; }
inline Value whole(std::int64_t n) { return Value::Integer{n}; }
// Durations are held in seconds: hours(24) is 86400 and hours(1, 30) is 3600 + 1800 = 5400.
inline Value hours(std::int64_t h, std::int64_t minutes = 0) { return Value::Duration{h * 3600 + minutes * 60}; }

// The module list outlives the engine's hook, which keeps only a view of it: a base
// class is made before the shop that takes the view.
struct HeldModules {
  // Once a shop is built this list must not grow, shrink or be assigned to, since the engine's
  // view would then point at storage that is gone.
  std::vector<Module> held;
};

// The common ground of the shops below: it puts the engine up over a chosen list of modules and a
// release text, and adds the helpers that run actions, run reports and read cells. Bases are made
// in the order written here, so HeldModules has to stay in front of Shop.
struct Bookings : HeldModules, Shop {
  Bookings(std::vector<Module> modules, const std::string& release_text)
      : HeldModules{std::move(modules)}, Shop(held, release_text) {}

  // The handler itself is passed, not the report's name, so the report is not looked up in the
  // release. The caller is an owner unless other roles are given, and a refusal comes back as the
  // error for the test to look at.
  std::expected<ReportResult, ApiError> report_on(ReportHandler handler, std::string_view day,
                                                  std::string_view params = "{}",
                                                  std::vector<std::string> roles = {"owner"}) {
    return report_as(handler, day, params, caller(std::move(roles)));
  }

  // The action run by name as a client runs it; the error's body, or "ok".
  std::string act(std::string_view name, std::optional<std::uint64_t> id, std::string_view params = "{}") {
    // Success and refusal both become text, so one EXPECT_EQ covers either outcome and a mismatch
    // prints the error's body. The id is left out for an action that works on no row, such as
    // scan.
    auto done = run(name, id, params);
    return done ? "ok" : body(done.error());
  }
  // The administration's date of today, as the action and report runners take it.
  std::int32_t today() { return today_of(begin_read(*engine, system_context())); }

  // Adds the row in a transaction of its own; the commit's answer and the new id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> add(std::string_view table_name, Cells cells) {
    // The table is looked up first because both its number and its definition are needed: the
    // definition turns named cells into a row in column order, and the number tells the
    // transaction where the row goes.
    FoundTable t = table(table_name);
    auto w = write();
    // The id is handed out before the commit, so the pair carries one even when the commit is
    // refused. It then names no stored row, and callers have to look at the answer first.
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    return {commit_answer(std::move(w)), id};
  }

  // Gives a cell in the form the tests compare: a reference reads as "#" and the id, a day's
  // duration as "86400s", an empty cell as "-".
  std::string word(std::string_view table_name, std::uint64_t id, std::string_view column) {
    const Value held = cell_of(table_name, id, column);
    // An enum value needs its column to be put into words, so it goes through choice_of, which
    // gives "draft" or "open"; the other kinds can be worded from the value alone.
    if (held.is<Value::Enum>()) return choice_of(table_name, id, column);
    return cell_words(held);
  }

  // The lines of a sales document by position: description, quantity, price, account id.
  std::vector<std::vector<std::string>> sales_lines(std::uint64_t document) {
    // Goes through all sales lines and keeps those of the document. Each line comes out as five
    // words, the VAT code last.
    FoundTable t = table("sales_line");
    // The map puts the lines in order of position, whatever order the rows are stored in. The
    // position is the key, so of two lines of one document at the same position the one read later
    // would be kept. A line without a position cannot be read here, as the cell must hold an
    // integer.
    std::map<std::int64_t, std::vector<std::string>> by_position;
    for (const Row& row : rows("sales_line")) {
      if (cell(t.table, row, "document") != ref(document)) continue;
      by_position[cell(t.table, row, "position").get<Value::Integer>().value] = {
          cell_words(cell(t.table, row, "description")), cell_words(cell(t.table, row, "quantity")),
          cell_words(cell(t.table, row, "price")), cell_words(cell(t.table, row, "account")),
          cell_words(cell(t.table, row, "vat_code"))};
    }
    std::vector<std::vector<std::string>> out;
    // The lines can be moved out because the map is dropped right after; the position has done its
    // work by giving the order.
    for (auto& [position, line] : by_position) out.push_back(std::move(line));
    return out;
  }
  // The lines of the last sales document: description, quantity, price, account, VAT code.
  std::vector<std::vector<std::string>> last_document_lines() {
    // The last id stands for the newest document. The check for an empty list below comes before
    // back(), which may not be called on an empty vector, so a shop without documents gives no
    // lines and a test can expect just that.
    const std::vector<std::uint64_t> documents = ids_of("sales_document");
    return documents.empty() ? std::vector<std::vector<std::string>>{} : sales_lines(documents.back());
  }

  // A ledger account shipped under the key.
  std::uint64_t shipped_account(std::string_view key, std::string_view code_text) {
    // The account has to exist first, since its id goes into the shipped row. That row ties the
    // key to the account by table number and row id together, so code that asks for a shipped key
    // can find an account the test made.
    const std::uint64_t id = account(code_text, "result", "credit");
    insert("shipped", {{"table", text("ledger_account")}, {"key", code(key)},
                       {"row", any(table("ledger_account").number, id)}});
    return id;
  }
};

// ---- Events and admission ----

inline const std::string kEventTables = R"({
  "event_type": {"columns": {"name": {"type": "Text"},
    "revenue_account": {"type": "Reference", "table": "ledger_account"}}},
  "event": {"columns": {"name": {"type": "Text"}, "type": {"type": "Reference", "table": "event_type"},
    "start": {"type": "Timestamp"}, "end": {"type": "Timestamp"}, "venue": {"type": "Text"},
    "seats": {"type": "Integer"},
    "state": {"type": "Enum", "values": ["draft", "open", "sold_out", "ended", "cancelled"], "default": "draft"},
    "registered": {"type": "Integer", "default": 0}, "waiting_list": {"type": "Boolean", "default": false}}},
  "ticket_type": {"columns": {"event": {"type": "Reference", "table": "event", "parent": true},
    "name": {"type": "Text"}, "price": {"type": "Price", "default": "0.00"},
    "vat_code": {"type": "Reference", "table": "vat_code"}, "seats": {"type": "Integer"},
    "sold": {"type": "Integer", "default": 0}},
    "indexes": {"event": {"on": "event"}}},
  "registration": {"columns": {"event": {"type": "Reference", "table": "event"},
    "ticket_type": {"type": "Reference", "table": "ticket_type"},
    "booker": {"type": "Reference", "table": "relation"}, "attendee": {"type": "Text"},
    "email": {"type": "Email"},
    "state": {"type": "Enum", "values": ["unconfirmed", "registered", "waiting", "attended", "no_show", "cancelled"],
              "default": "registered"},
    "booked": {"type": "Timestamp"}, "attended": {"type": "Timestamp"}, "barcode": {"type": "Barcode"},
    "sales_line": {"type": "Reference", "table": "sales_line"}},
    "indexes": {"event": {"on": ["event", "state"]}, "barcode": {"on": "barcode"}}},
  "event_reminder": {"columns": {"event": {"type": "Reference", "table": "event", "parent": true},
    "before": {"type": "Duration"}, "sent": {"type": "Timestamp"}},
    "indexes": {"event": {"on": "event"}}},
  "admission_ticket": {"columns": {"barcode": {"type": "Barcode"}, "persons": {"type": "Integer"},
    "state": {"type": "Enum", "values": ["valid", "used", "cancelled"], "default": "valid"},
    "sold": {"type": "Timestamp"}, "slot": {"type": "Reference", "table": "admission_slot"},
    "date": {"type": "Date"}, "used": {"type": "Timestamp"}},
    "indexes": {"barcode": {"on": "barcode"}, "slot": {"on": "slot"}}},
  "admission_pass": {"columns": {"barcode": {"type": "Barcode"},
    "state": {"type": "Enum", "values": ["active", "blocked", "ended"], "default": "active"},
    "valid": {"type": "Validity"}},
    "indexes": {"barcode": {"on": "barcode"}}},
  "admission_slot": {"columns": {"capacity": {"type": "Integer"}, "sold": {"type": "Integer"},
    "state": {"type": "Enum", "values": ["open", "full", "closed"], "default": "open"}}},
  "admission_scan": {"columns": {"scanned": {"type": "Timestamp"}, "barcode": {"type": "Barcode"},
    "direction": {"type": "Enum", "values": ["in", "out"]}, "gate": {"type": "Text"},
    "ticket": {"type": "Reference", "table": "admission_ticket"},
    "pass": {"type": "Reference", "table": "admission_pass"},
    "registration": {"type": "Reference", "table": "registration"},
    "result": {"type": "Enum", "values": ["admitted", "blocked", "expired", "not_yet_valid", "already_used", "unknown",
                                          "cancelled"]}}}
})";

// Cancelling is allowed from three states here, so a registration that is attended, no_show or
// already cancelled is outside the list. The action scan names no table and is run without a row
// id, where the other two need one.
inline const std::string kEventActions = R"({
  "duplicate_event": {"table": "event"},
  "cancel_registration": {"table": "registration", "from": ["unconfirmed", "registered", "waiting"],
                          "to": "cancelled"},
  "scan": {}
})";
// The definitions are empty: report_on gets the handler from the test, so these entries do no more
// than declare the names in the release.
inline const std::string kEventReports = R"({"attendee_list": {}, "event_result": {}, "visitors_per_day": {}})";

// A shop with events, ticket types, registrations and admission tables. The helpers build on each
// other: an event first, then a ticket type on it, then registrations that refer to both.
struct EventShop : Bookings {
  // Hands over to the constructor below with the plain event release. A shop with more tables or
  // other modules, such as StageShop, calls that one with its own text and positions and still
  // gets the booker.
  EventShop() : EventShop(bookings_release_text(kEventTables, kEventActions, kEventReports), {48, 49}) {}
  EventShop(const std::string& release_text, std::initializer_list<std::size_t> modules)
      : Bookings(modules_with(modules), release_text) {
    // This runs in the body because inserting needs the engine, which the base has built by now.
    // The zero given to booker at its declaration is set before the body and so does not undo it.
    booker = insert("relation", {{"name", text("Jeugdtheater De Uil")}});
  }

  // The event is first stored open, from 1 May 08:00 to 3 May 16:00, so a test names just the
  // cells it cares about. A test that moves the start beyond that end has to give an end as well.
  std::uint64_t event(std::string_view name, Cells cells = {}) {
    const std::uint64_t id = insert("event", {{"name", text(name)},
                                              {"start", at("2026-05-01T08:00:00Z")},
                                              {"end", at("2026-05-03T16:00:00Z")},
                                              {"state", choice("event", "state", "open")}});
    if (cells.size() > 0) {
      // The given cells are written as a change in a second step, so the module sees an insert and
      // then an update. Cells given here replace the standard ones: {"state", draft} turns the
      // open event into a draft.
      auto done = change("event", id, cells);
      // A refusal is recorded as a failure of the test but does not stop it; the id returned is
      // then that of the event with its standard cells.
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // The VAT code is left empty for the exact text "0" and is v9 for anything else, so "0" makes a
  // ticket type without a VAT code while "0.00" makes one with it. Leaving out the seats gives an
  // empty cell, which is not the same as zero seats.
  std::uint64_t ticket_type(std::uint64_t of_event, std::string_view name, std::string_view price_text,
                            std::optional<std::int64_t> seats = std::nullopt) {
    return insert("ticket_type", {{"event", ref(of_event)},
                                  {"name", text(name)},
                                  {"price", price(price_text)},
                                  {"vat_code", price_text == "0" ? Value() : ref(v9)},
                                  {"seats", seats ? whole(*seats) : Value()}});
  }
  // A registration as a client writes one; the commit's answer and the id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> register_for(std::uint64_t of_event,
                                                                       std::optional<std::uint64_t> of_type,
                                                                       std::string_view attendee,
                                                                       std::string_view state = "registered",
                                                                       std::optional<std::uint64_t> by = {}) {
    // The row is written whole in one transaction, so the module judges it with its state, ticket
    // type and booker in place. A ticket type or booker left out becomes an empty cell; the shop's
    // own booker is not filled in by itself.
    return add("registration", {{"event", ref(of_event)},
                                {"ticket_type", of_type ? ref(*of_type) : Value()},
                                {"attendee", text(attendee)},
                                {"booker", by ? ref(*by) : Value()},
                                {"state", choice("registration", "state", state)}});
  }
  // For tests where the registration is expected to succeed: a refusal fails the test with the
  // error's body. Tests about refusals call register_for and look at the answer themselves.
  std::uint64_t registered(std::uint64_t of_event, std::optional<std::uint64_t> of_type, std::string_view attendee,
                           std::string_view state = "registered", std::optional<std::uint64_t> by = {}) {
    auto [done, id] = register_for(of_event, of_type, attendee, state, by);
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }

  // The relation to pass as `by` when a registration needs someone to bill; StageShop::sell does
  // so.
  std::uint64_t booker = 0;
};

// ---- Lodging ----

inline const std::string kLodgingTables = R"({
  "settings": {"columns": {"tourist_tax": {"type": "Enum", "values": ["none", "per_person_night", "percentage"]}}},
  "reservation": {"columns": {"from": {"type": "Timestamp"}, "to": {"type": "Timestamp"},
    "nights": {"type": "Integer"}, "guest_nights": {"type": "Integer"}, "tourist_tax": {"type": "Amount"},
    "persons": {"type": "Integer"}, "space": {"type": "Reference", "table": "space"}, "amount": {"type": "Amount"},
    "channel": {"type": "Reference", "table": "booking_channel"}, "commission": {"type": "Amount"},
    "state": {"type": "Enum", "values": ["requested", "confirmed", "checked_in", "cancelled", "no_show"],
              "default": "confirmed"}}},
  "stay_guest": {"columns": {"reservation": {"type": "Reference", "table": "reservation"},
    "arrival": {"type": "Date"}, "departure": {"type": "Date"}, "birth_date": {"type": "Date"}},
    "indexes": {"reservation": {"on": "reservation"}}},
  "tourist_tax_rate": {"columns": {"valid": {"type": "Validity"}, "exempt_under": {"type": "Integer"},
    "amount": {"type": "Price"}, "percentage": {"type": "Percentage"}}},
  "space": {"columns": {"name": {"type": "Text"}, "product": {"type": "Reference", "table": "product"}}},
  "season": {"columns": {"name": {"type": "Text"}, "valid": {"type": "Validity"}}},
  "season_price": {"columns": {"season": {"type": "Reference", "table": "season"},
    "product": {"type": "Reference", "table": "product"}, "price": {"type": "Price"},
    "per": {"type": "Enum", "values": ["night", "week", "stay"]}, "minimum_nights": {"type": "Integer"}},
    "indexes": {"key": {"on": ["season", "product"]}}},
  "booking_channel": {"columns": {"name": {"type": "Text"}, "commission": {"type": "Percentage"}}}
})";

// A shop with one cottage product and one space that belongs to it, over the lodging tables and
// module. Prices hang on the product and reservations on the space, so a test of prices has to
// pass the space along when it books.
struct LodgingShop : Bookings {
  LodgingShop()
      : Bookings(modules_with({57}), bookings_release_text(kLodgingTables, "{}", R"({"tourist_tax": {}})")) {
    // The product comes first, since the space refers to it.
    cottage = insert("product", {{"name", text("Huisje")}});
    space = insert("space", {{"name", text("Huisje 1")}, {"product", ref(cottage)}});
  }
  // A stay from the one local instant to the other (Amsterdam: two hours ahead in summer).
  std::pair<std::expected<void, ApiError>, std::uint64_t> book(std::string_view from, std::string_view to,
                                                               Cells more = {}) {
    // Besides the two instants nothing is filled in: persons, space and channel stay empty unless
    // given in `more`. The times are written in UTC, so an arrival at 15:00 in July is passed as
    // 13:00Z.
    FoundTable t = table("reservation");
    auto w = write();
    std::vector<Value> values = make_row(t.table, {{"from", at(from)}, {"to", at(to)}});
    // The extra cells are set before the row is added, so the module works out the stay once, from
    // the complete row. They come after the two instants and can replace them.
    for (const auto& [column, value] : more) set_cell(t.table, values, column, value);
    const std::uint64_t id = add_row(w, t.number, std::move(values));
    return {commit_answer(std::move(w)), id};
  }
  // The same booking for tests that expect it to succeed; a refusal is recorded as a failure and
  // the id then names no stored reservation.
  std::uint64_t booked(std::string_view from, std::string_view to, Cells more = {}) {
    auto [done, id] = book(from, to, more);
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // The season gets no name, as the test tells seasons apart by id. Both days are passed into the
  // validity as they are given, without moving either end.
  std::uint64_t season(std::string_view from, std::string_view to) {
    return insert("season", {{"valid", Value::Validity{day_number(from), day_number(to)}}});
  }
  // The price is tied to the shop's cottage, so it bears on stays in a space of that product. The
  // word for `per` must be night, week or stay. A minimum left out is an empty cell and not a
  // minimum of zero nights.
  void season_price(std::uint64_t of_season, std::string_view per, std::string_view price_text,
                    std::optional<std::int64_t> minimum = std::nullopt) {
    insert("season_price", {{"season", ref(of_season)}, {"product", ref(cottage)}, {"price", price(price_text)},
                            {"per", choice("season_price", "per", per)},
                            {"minimum_nights", minimum ? whole(*minimum) : Value()}});
  }
  // The derived cells of a reservation: nights, guest nights, amount, commission, tax.
  std::string derived(std::uint64_t id) {
    // Five words with one blank between them, in the order of the list below, so one comparison
    // covers all derived cells. An empty cell still takes its place: a reservation with just three
    // nights filled in reads "3 - - - -".
    std::string out;
    for (const char* column : {"nights", "guest_nights", "amount", "commission", "tourist_tax"}) {
      if (!out.empty()) out += " ";
      out += word("reservation", id, column);
    }
    return out;
  }

  // The product that season_price puts its prices on.
  std::uint64_t cottage = 0;
  // The space to book when a stay should be linked to the cottage product.
  std::uint64_t space = 0;
};

// ---- Rental and car hire ----

inline const std::string kRentalTables = R"({
  "settings": {"columns": {"deposit_account": {"type": "Reference", "table": "ledger_account"}}},
  "product": {"columns": {"rental": {"type": "Boolean"},
    "rental_unit": {"type": "Enum", "values": ["hour", "day", "week", "month", "year", "season"]},
    "rental_price": {"type": "Price"}, "included_distance": {"type": "Distance"},
    "excess_distance_price": {"type": "Price"}}},
  "object": {"columns": {"name": {"type": "Text"}, "product": {"type": "Reference", "table": "product"},
    "rental": {"type": "Boolean"}, "active": {"type": "Boolean"}}},
  "rental_order": {"columns": {"number": {"type": "SerialNumber"},
    "state": {"type": "Enum", "values": ["draft", "reserved", "started", "returned", "invoiced", "cancelled"],
              "default": "reserved"},
    "from": {"type": "Timestamp"}, "to": {"type": "Timestamp"},
    "customer": {"type": "Reference", "table": "relation"},
    "invoice": {"type": "Reference", "table": "sales_document"}, "deposit": {"type": "Amount"},
    "deposit_state": {"type": "Enum", "values": ["none", "held", "returned", "withheld"], "default": "none"},
    "deposit_withheld": {"type": "Amount"}, "returned_on": {"type": "Timestamp"}}},
  "rental_line": {"columns": {"order": {"type": "Reference", "table": "rental_order"},
    "product": {"type": "Reference", "table": "product"}, "object": {"type": "Reference", "table": "object"},
    "quantity": {"type": "Quantity"}, "from": {"type": "Timestamp"}, "to": {"type": "Timestamp"},
    "price": {"type": "Price"}, "amount": {"type": "Amount"}, "picked_up": {"type": "Quantity"},
    "returned": {"type": "Quantity"}, "odometer_out": {"type": "Distance"}, "odometer_in": {"type": "Distance"}},
    "indexes": {"order": {"on": "order"}, "object": {"on": "object"}, "product": {"on": "product"}}},
  "rental_price": {"columns": {"product": {"type": "Reference", "table": "product"},
    "unit": {"type": "Enum", "values": ["hour", "day", "week", "month", "year", "season"]},
    "up_to": {"type": "Quantity"}, "price": {"type": "Price"}, "valid": {"type": "Validity"}}},
  "rental_downtime": {"columns": {"object": {"type": "Reference", "table": "object"},
    "from": {"type": "Timestamp"}, "to": {"type": "Timestamp"}},
    "indexes": {"object": {"on": "object"}}},
  "vehicle_service": {"columns": {"object": {"type": "Reference", "table": "object"},
    "kind": {"type": "Enum", "values": ["repair", "fine", "damage"]}, "description": {"type": "Text"},
    "cost": {"type": "Amount"}, "rental_order": {"type": "Reference", "table": "rental_order"},
    "invoice": {"type": "Reference", "table": "sales_document"}}},
  "ride": {"columns": {"vehicle": {"type": "Reference", "table": "object"}, "start": {"type": "Timestamp"},
    "end": {"type": "Timestamp"}, "odometer_start": {"type": "Distance"}, "odometer_end": {"type": "Distance"},
    "distance": {"type": "Distance"}, "duration": {"type": "Duration"}, "amount": {"type": "Amount"}}}
})";

// Each of these is bound to a table, and the id passed to act is a row of that table: a rental
// order for the first six, a vehicle_service row for reinvoice and a ride for end_ride.
inline const std::string kRentalActions = R"({
  "start_rental": {"table": "rental_order"}, "return_rental": {"table": "rental_order"},
  "extend_rental": {"table": "rental_order"}, "invoice_rental": {"table": "rental_order"},
  "return_deposit": {"table": "rental_order"}, "withhold_deposit": {"table": "rental_order"},
  "reinvoice": {"table": "vehicle_service"}, "end_ride": {"table": "ride"}
})";
inline const std::string kRentalReports = R"({"availability": {}, "rental_revenue": {}})";
// The keys run from table to column. Words are given in Dutch alone, although the release lists
// English as a language too.
inline const std::string kRentalWords = R"({"nl": {"tables.rental_order.deposit": "Borg",
  "tables.rental_order.deposit_withheld": "Ingehouden borg"}})";

// A shop for rental and car hire with one customer. A test builds up from a product, through the
// objects that are its units, to an order and its lines; the order has to exist before a line can
// refer to it.
struct RentalShop : Bookings {
  RentalShop()
      : Bookings(modules_with({28, 37}),
                 bookings_release_text(kRentalTables, kRentalActions, kRentalReports, kRentalWords)) {
    customer = insert("relation", {{"name", text("Verhuur Klant")}});
  }
  // The product is marked for rental. An empty unit leaves the cell empty, because there is no
  // choice to look up for it; otherwise it must be one of the words of rental_unit, such as "day".
  std::uint64_t product(std::string_view name, std::string_view unit, Cells more = {}) {
    const std::uint64_t id = insert("product", {{"name", text(name)}, {"rental", yes()},
                                                {"rental_unit", unit.empty() ? Value() : choice("product", "rental_unit", unit)}});
    if (more.size() > 0) {
      // Prices, included distance and the like arrive as a change after the insert, and a refusal
      // there leaves the product without them and fails the test.
      auto done = change("product", id, more);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // One object of the product that can be hired out. Its name and its active cell stay empty, so a
  // test that depends on either sets it afterwards.
  std::uint64_t unit_of(std::uint64_t of_product) {
    return insert("object", {{"product", ref(of_product)}, {"rental", yes()}});
  }
  // An empty text for either end leaves that cell empty; it may not reach at(), which needs a
  // readable instant. The customer is the shop's own unless `more` replaces it in the change that
  // follows.
  std::uint64_t order(std::string_view from, std::string_view to, std::string_view state = "reserved", Cells more = {}) {
    const std::uint64_t id = insert("rental_order", {{"from", from.empty() ? Value() : at(from)},
                                                     {"to", to.empty() ? Value() : at(to)},
                                                     {"customer", ref(customer)},
                                                     {"state", choice("rental_order", "state", state)}});
    if (more.size() > 0) {
      auto done = change("rental_order", id, more);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // A line as a client writes it; the commit's answer and the id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> line(std::uint64_t of_order, Cells cells) {
    // The order is set first and the given cells after it, all before the row is added, so the
    // module sees one complete line and its checks on period, object and quantity run against the
    // values the test meant.
    FoundTable t = table("rental_line");
    auto w = write();
    std::vector<Value> values = make_row(t.table, {{"order", ref(of_order)}});
    for (const auto& [column, value] : cells) set_cell(t.table, values, column, value);
    // The values are moved into the transaction, so they may not be read after this. As in add,
    // the id exists before the commit and says nothing about whether the line was accepted.
    const std::uint64_t id = add_row(w, t.number, std::move(values));
    return {commit_answer(std::move(w)), id};
  }
  // For lines that are set up for a later step: a refusal is reported here, at its cause, and not
  // just as a puzzling result further on.
  std::uint64_t lined(std::uint64_t of_order, Cells cells) {
    auto [done, id] = line(of_order, cells);
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // The relation that order() puts on the orders it makes.
  std::uint64_t customer = 0;
};

// ---- Agency ----

inline const std::string kAgencyTables = R"({
  "sales_document": {"columns": {"project": {"type": "Reference", "table": "project"}}},
  "project": {"columns": {"name": {"type": "Text"}, "client": {"type": "Reference", "table": "relation"},
    "billing": {"type": "Enum", "values": ["fixed", "hours", "subscription"], "default": "hours"},
    "rate": {"type": "Price"}}},
  "phase": {"columns": {"project": {"type": "Reference", "table": "project"}, "name": {"type": "Text"},
    "position": {"type": "Integer"}, "billing": {"type": "Enum", "values": ["hours", "fixed"], "default": "hours"}},
    "indexes": {"project": {"on": "project"}}},
  "budget_line": {"columns": {"phase": {"type": "Reference", "table": "phase"},
    "hours_type": {"type": "Reference", "table": "product"}, "hours": {"type": "Duration"}, "rate": {"type": "Price"}},
    "indexes": {"phase": {"on": "phase"}}},
  "assignment": {"columns": {"project": {"type": "Reference", "table": "project"},
    "employee": {"type": "Reference", "table": "relation"}, "valid": {"type": "Validity"}, "rate": {"type": "Price"}},
    "indexes": {"project": {"on": "project"}}},
  "hour": {"columns": {"employee": {"type": "Reference", "table": "relation"}, "date": {"type": "Date"},
    "project": {"type": "Reference", "table": "project"}, "phase": {"type": "Reference", "table": "phase"},
    "hours_type": {"type": "Reference", "table": "product"}, "duration": {"type": "Duration"},
    "approval": {"type": "Enum", "values": ["entered", "submitted", "approved", "declined"], "default": "approved"},
    "billing": {"type": "Enum", "values": ["not_billable", "billable", "billed"], "default": "billable"},
    "invoice_line": {"type": "Reference", "table": "sales_line"}, "bundle": {"type": "Reference", "table": "bundle"}}},
  "purchase_line": {"columns": {"project": {"type": "Reference", "table": "project"},
    "billing": {"type": "Enum", "values": ["not_billable", "billable", "billed"], "default": "not_billable"},
    "invoice_line": {"type": "Reference", "table": "sales_line"}}},
  "bundle": {"columns": {"name": {"type": "Text"}, "client": {"type": "Reference", "table": "relation"},
    "project": {"type": "Reference", "table": "project"},
    "type": {"type": "Enum", "values": ["prepaid", "retainer"], "default": "prepaid"},
    "hours": {"type": "Duration"}, "expires": {"type": "Date"},
    "unused": {"type": "Enum", "values": ["lapse", "carry_over"], "default": "lapse"},
    "state": {"type": "Enum", "values": ["active", "used_up", "ended"], "default": "active"},
    "overage_rate": {"type": "Price"}}},
  "bundle_period": {"columns": {"bundle": {"type": "Reference", "table": "bundle"}, "period": {"type": "Validity"},
    "included": {"type": "Duration"}, "carried": {"type": "Duration"}, "used": {"type": "Duration"},
    "overage": {"type": "Duration"}, "invoice_line": {"type": "Reference", "table": "sales_line"}},
    "indexes": {"bundle": {"on": "bundle"}}},
  "ticket_time": {"columns": {"bundle": {"type": "Reference", "table": "bundle"}, "date": {"type": "Date"},
    "duration": {"type": "Duration"}}}
})";

// A shop for projects, hours and bundles with one employee. The action settle_bundle works on a
// bundle row, while prepare_invoices has no table and is run without an id.
struct AgencyShop : Bookings {
  AgencyShop()
      : Bookings(modules_with({27}),
                 bookings_release_text(kAgencyTables, R"({"settle_bundle": {"table": "bundle"}, "prepare_invoices": {}})",
                                       R"({"budget": {}})",
                                       R"({"nl": {"tables.bundle_period.overage": "meeruren"}})")) {
    employee = insert("relation", {{"name", text("Medewerker")}});
  }
  // An hour as written in the hours table, approved and billable unless told otherwise.
  std::uint64_t hour(std::uint64_t of_project, std::int32_t date, std::int64_t seconds, Cells more = {}) {
    // The approval and billing cells are not set here: approved and billable are the defaults of
    // those columns in kAgencyTables. The date is a day number and the time is in seconds, so an
    // hour and a half is 5400.
    FoundTable t = table("hour");
    auto w = write();
    std::vector<Value> values = make_row(t.table, {{"project", ref(of_project)}, {"employee", ref(employee)},
                                                   {"date", Value::Date{date}}, {"duration", Value::Duration{seconds}}});
    // Cells from the test go over the ones above before the row is added, so an hour can be stored
    // as submitted, or for another employee, in a single commit without ever having been approved.
    for (const auto& [column, value] : more) set_cell(t.table, values, column, value);
    const std::uint64_t id = add_row(w, t.number, std::move(values));
    auto done = commit_answer(std::move(w));
    // A refused hour fails the test here; the id is still returned, so the test runs on with an id
    // that has no row.
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }

  // The relation hour() writes its hours for, unless the test names another.
  std::uint64_t employee = 0;
};

// ---- Stage productions ----

inline const std::string kStageTables = R"({
  "edition": {"columns": {"name": {"type": "Text"}, "budget": {"type": "Amount"},
    "cost_centre": {"type": "Reference", "table": "cost_centre"}}},
  "artist_booking": {"columns": {"edition": {"type": "Reference", "table": "edition"},
    "state": {"type": "Enum", "values": ["option", "confirmed", "contracted", "played", "cancelled"]},
    "fee": {"type": "Amount"}, "bill": {"type": "Reference", "table": "purchase_document"}},
    "indexes": {"edition": {"on": "edition"}}},
  "edition_supplier": {"columns": {"edition": {"type": "Reference", "table": "edition"}, "amount": {"type": "Amount"}},
    "indexes": {"edition": {"on": "edition"}}},
  "event": {"columns": {"edition": {"type": "Reference", "table": "edition"},
    "deal": {"type": "Enum", "values": ["share", "buyout", "hire"]}, "share": {"type": "Percentage"},
    "guarantee": {"type": "Amount"}, "buyout_fee": {"type": "Amount"}},
    "indexes": {"edition": {"on": "edition"}}}
})";

// An event shop extended with editions, artists and suppliers. The stage tables are merged into
// the event tables first and the result into the shop's, so event keeps its own columns and gains
// edition, deal and the amounts of the deal. It keeps the event actions, brings its own reports
// and English words, and runs modules 48 and 58.
struct StageShop : EventShop {
  StageShop()
      : EventShop(bookings_release_text(merged_into(kEventTables, kStageTables), kEventActions,
                                        R"({"edition_cash_flow": {}, "performance_settlement": {}})",
                                        R"({"en": {"tables.edition.budget": "Budget", "tables.artist_booking": "Artists",
                                                   "tables.edition_supplier": "Suppliers", "tables.ticket_type": "Tickets",
                                                   "tables.ledger_account.type.result": "Result",
                                                   "tables.sales_document.gross": "Gross",
                                                   "tables.sales_document.vat": "VAT",
                                                   "tables.sales_document.net": "Net",
                                                   "tables.event.company": "Company"}})"),
                  {48, 58}) {}
  // Registrations of the booker on a ticket type of the price, each invoiced.
  void sell(std::uint64_t event, std::string_view price_text, int count) {
    // Each call makes a ticket type of its own, so sell(event, "10.00", 3) gives one type with
    // three registrations, and a second call at the same price adds a second type. Seats are left
    // empty, and a count of zero makes the type alone.
    const std::uint64_t ticket = ticket_type(event, "Kaart", price_text);
    // The booker has to be passed by hand, since registered leaves it empty otherwise. Each
    // registration is a commit of its own, and one that is refused fails the test without stopping
    // the rest.
    for (int i = 0; i < count; ++i) registered(event, ticket, "Bezoeker", "registered", booker);
  }
};

}  // namespace tarnivel::events_test
