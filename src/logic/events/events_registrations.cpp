/*
 * Keeps event registrations, their seats and their invoice lines in step when a transaction
 * commits. The hook walks the rows the transaction touched, refuses values out of bounds, and
 * derives each touched registration: its stamps, whether it finds a seat, and the invoice line
 * that bills it. The events those registrations belong to, or belonged to, are collected in a set
 * and recounted once the walk is over, because deriving can still change who takes a seat. Posting
 * comes last, after the invoice lines have settled. A refusal is returned at once and ends the
 * hook.
 */
#include "logic/events/events_registrations.h"
#include "types/decimal.h"

#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_payments.h"
#include "logic/core/lookups.h"
#include "logic/common/ticket_codes.h"

namespace tarnivel {
namespace {

constexpr std::uint8_t kRegistrationPrefix = 21;
// Key of the shipped ledger account that takes the revenue when the event's type names no account.
constexpr std::string_view kRevenueKey = "events.events_and_tickets";

// The tables the hook works on, looked up once per commit and handed to each helper. The first
// three must be there; without the sales tables registrations are still seated and counted, but
// not billed.
struct EventTables {
  FoundTable events;
  FoundTable ticket_types;
  FoundTable registrations;
  std::optional<FoundTable> documents;  // both or neither
  std::optional<FoundTable> lines;
  std::optional<FoundTable> event_types;
};

// The three main tables must have the columns listed here. If one lacks them the result is empty
// and the hook does nothing.
std::optional<EventTables> event_tables(const WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto events = table_having_columns(tables, "event", {"state", "registered", "seats"});
  auto ticket_types = table_having_columns(tables, "ticket_type", {"event", "price", "sold"});
  auto registrations = table_having_columns(tables, "registration", {"event", "state", "booked"});
  if (!events || !ticket_types || !registrations) return std::nullopt;
  EventTables found{std::move(*events), std::move(*ticket_types), std::move(*registrations), std::nullopt,
                    std::nullopt, find_table(tables, "event_type")};
  auto documents = find_table(tables, "sales_document");
  auto lines = find_table(tables, "sales_line");
  // Set as a pair, so a test of `documents` alone is enough before `lines` is used.
  if (documents && lines) {
    found.documents = std::move(documents);
    found.lines = std::move(lines);
  }
  return found;
}

// The row a reference cell points to; an empty cell and a row that is gone both give none.
std::optional<Row> referenced(const RowSource& source, const FoundTable& table, const Value& reference) {
  auto id = reference_id(reference);
  if (!id) return std::nullopt;
  return source.get_row(table.number, *id);
}

// The registrations of the event, other than `except`, that take a seat as the
// transaction holds them now.
std::vector<Row> seat_takers(const WriteTransaction& transaction, const EventTables& t, std::uint64_t event,
                             std::uint64_t except) {
  const std::array<Value, 1> key{Value::Reference{event}};
  std::vector<Row> takers;
  for (std::uint64_t id : ids_by_index(transaction, t.registrations, "event", key)) {
    if (id == except) continue;
    auto other = transaction.get_row(t.registrations.number, id);
    if (other && registration_takes_seat(t.registrations.table, other->values)) takers.push_back(std::move(*other));
  }
  return takers;
}

// Whether no seat is left for the registration: the event's limit first (when it comes
// to the event now), then its ticket type's when the event left room.
bool finds_no_seat(const WriteTransaction& transaction, const EventTables& t, const Row& registration,
                   std::uint64_t event, bool check_event) {
  // The registration itself is left out, so it does not compete with its own seat. Others written
  // in the same transaction count too, even if they have not been derived yet.
  const std::vector<Row> others = seat_takers(transaction, t, event, registration.id);
  if (auto event_row = check_event ? transaction.get_row(t.events.number, event) : std::nullopt) {
    // With 10 seats, 9 others leave room and 10 do not. An event without a number of seats has no
    // limit of its own.
    if (const auto* seats = cell(t.events.table, *event_row, "seats").get_if<Value::Integer>();
        seats && static_cast<std::int64_t>(others.size()) >= seats->value) {
      return true;
    }
  }
  const Value& ticket_type = cell(t.registrations.table, registration, "ticket_type");
  auto ticket_row = referenced(transaction, t.ticket_types, ticket_type);
  // No ticket type, or below one without `seats`, means that only the event's limit applied.
  if (!ticket_row) return false;
  const auto* seats = cell(t.ticket_types.table, *ticket_row, "seats").get_if<Value::Integer>();
  if (seats == nullptr) return false;
  // Counted among the event's seat takers found above, so the ticket type's limit needs no second
  // search.
  std::int64_t same_type = 0;
  for (const Row& other : others) {
    if (are_values_equal(cell(t.registrations.table, other, "ticket_type"), Value::Reference{ticket_row->id})) {
      ++same_type;
    }
  }
  return same_type >= seats->value;
}

// The first of the columns whose count lies below zero: an event or ticket type with
// `seats` -1 would find every registration full, and no count of people is negative.
std::optional<EngineError> negative_count(const FoundTable& table, const Row& row,
                                          std::initializer_list<std::string_view> columns) {
  // Empty counts pass, since an empty cell holds no integer; zero passes as well. The error names
  // the first column that fails.
  for (std::string_view column : columns) {
    if (const auto* count = cell(table.table, row, column).get_if<Value::Integer>(); count && count->value < 0) {
      return invalid_cell_text(table, row.id, column, "a number of zero or more");
    }
  }
  return std::nullopt;
}

// An event's own bounds: its counts, and an end not before its start.
std::optional<EngineError> event_out_of_bounds(const FoundTable& events, const Row& event) {
  if (auto refused = negative_count(events, event, {"seats", "minimum_attendees"})) return refused;
  const auto* start = cell(events.table, event, "start").get_if<Value::Timestamp>();
  const auto* end = cell(events.table, event, "end").get_if<Value::Timestamp>();
  // An event may end at the moment it starts, and one that lacks either time is not checked.
  if (start && end && end->micros < start->micros) {
    return invalid_cell_text(events, event.id, "end", "the event ends before it starts");
  }
  return std::nullopt;
}

// The first draft invoice of the client whose reference is the text; made when none.
// Only the client's own documents are read, found through the references to the client.
std::uint64_t draft_invoice_for(WriteTransaction& transaction, const FoundTable& documents, std::uint64_t client,
                                const std::string& reference, std::int32_t today) {
  const Table& table = documents.table;
  const Value client_cell = Value::Reference{client};
  const Value reference_cell = Value::Text{reference};
  // The search needs all four columns; without one of them each call makes a new draft.
  if (has_column(table, "state") && has_column(table, "type") && has_column(table, "client") &&
      has_column(table, "reference")) {
    for (const Row& row : rows_referencing(transaction, documents, "client", client)) {
      // All three must match: an invoice that has left draft is not added to, so a later
      // registration opens a new one. The caller passes the event's name as reference, so a
      // booker's registrations for one event gather on one draft.
      if (is_choice(table, row.values, "state", "draft") && is_choice(table, row.values, "type", "invoice") &&
          are_values_equal(cell(table, row, "reference"), reference_cell)) {
        return row.id;
      }
    }
  }
  return add_row(transaction, documents.number,
                 make_row(table, {{"type", enum_value(table, "type", "invoice")},
                                  {"state", enum_value(table, "state", "draft")},
                                  {"client", client_cell},
                                  {"date", Value::Date{today}},
                                  {"reference", reference_cell}}));
}

// Withdraws the invoice line of a cancelled or deleted registration while its invoice is
// a draft; whether it did.
bool withdraw_line(WriteTransaction& transaction, const EventTables& t, std::uint64_t line_id) {
  // Callers must have checked that the sales tables are there. False covers a line that is gone, a
  // document that is gone and one past draft alike, so a caller that needs to know which must look
  // again. The registration's `sales_line` cell is left for the caller to clear.
  auto line = transaction.get_row(t.lines->number, line_id);
  if (!line) return false;
  auto document = referenced(transaction, *t.documents, cell(t.lines->table, *line, "document"));
  if (!document || !is_choice(t.documents->table, document->values, "state", "draft")) return false;
  remove_row(transaction, t.lines->number, line_id, line->tx);
  return true;
}

// Whether the ticket type moved to another event while registrations of another event
// name it: they would be billed and counted under an event that is not theirs.
bool leaves_its_registrations(const WriteTransaction& transaction, const EventTables& t, const Row& ticket_type) {
  // Compared with the row as it stood before this transaction; a new ticket type has no such row
  // and passes.
  auto before = transaction.read_row_at_snapshot(t.ticket_types.number, ticket_type.id);
  const Value& event = cell(t.ticket_types.table, ticket_type, "event");
  if (!before || cell(t.ticket_types.table, *before, "event") == event) return false;
  for (const Row& registration : rows_referencing(transaction, t.registrations, "ticket_type", ticket_type.id)) {
    // Registrations that already name the new event do not hold the move back.
    if (cell(t.registrations.table, registration, "event") != event) return true;
  }
  return false;
}

// Whether the registration names another booker, ticket type or event than before: the
// cells its invoice line is made of.
bool bills_other_than(const Table& table, const Row& before, const Row& now) {
  for (std::string_view column : {"booker", "ticket_type", "event"}) {
    if (cell(table, before, column) != cell(table, now, column)) return true;
  }
  return false;
}

// Adds the line that bills one registration and links the two. Nothing is billed for a
// registration that takes no seat, names no booker, ticket type or event, or has a free ticket.
// The caller makes sure that the sales tables exist and that no line is linked yet, as this is not
// checked here.
void invoice_registration(WriteTransaction& transaction, const EventTables& t, const Row& registration) {
  const Table& table = t.registrations.table;
  if (!registration_takes_seat(table, registration.values)) return;
  auto booker = reference_id(cell(table, registration, "booker"));
  if (!booker) return;
  auto ticket_type = referenced(transaction, t.ticket_types, cell(table, registration, "ticket_type"));
  if (!ticket_type) return;
  const i128 price = cell_decimal(cell(t.ticket_types.table, *ticket_type, "price"));
  if (price == 0) return;
  auto event = referenced(transaction, t.events, cell(table, registration, "event"));
  if (!event) return;

  const std::string event_name(cell_text(cell(t.events.table, *event, "name")));
  const std::uint64_t document =
      draft_invoice_for(transaction, *t.documents, *booker, event_name, today_of(transaction));
  std::optional<std::uint64_t> account;
  // The account of the event's type goes before the shipped one, which is looked up only when the
  // type is missing or names none.
  if (auto type = reference_id(cell(t.events.table, *event, "type"))) {
    account = event_type_revenue_account(transaction, *type);
  }
  if (!account) account = shipped_row_id(transaction, "ledger_account", kRevenueKey);
  const std::string description = event_name + " \u2014 " +
                                  std::string(cell_text(cell(t.ticket_types.table, *ticket_type, "name"))) +
                                  " \u2014 " + std::string(cell_text(cell(table, registration, "attendee")));
  const std::uint64_t line =
      add_row(transaction, t.lines->number,
              make_row(t.lines->table, {{"document", Value::Reference{document}},
                                        {"description", Value::Text{description}},
                                        {"quantity", Value::Quantity{kOneQuantity}},
                                        {"price", Value::Price{price_at_precision(transaction, price)}},
                                        {"vat_code", cell(t.ticket_types.table, *ticket_type, "vat_code")},
                                        {"account", reference_or_null(account)}}));
  // This link marks the registration as billed: derive_registration reads it on later commits and
  // does not add a second line.
  set_row_column(transaction, t.registrations, registration.id, "sales_line", Value::Reference{line});
}

// Brings one touched registration up to date, or returns the refusal that stops the commit. A
// deleted one only has its billing undone. For the others the order matters: the seat is settled
// first, the row is written, and the billing then works from the row as written.
std::optional<EngineError> derive_registration(WriteTransaction& transaction, const EventTables& t,
                                               std::uint64_t id, const Value& now,
                                               std::set<std::uint64_t>& to_recount) {
  const Table& table = t.registrations.table;
  // `current` is the row as this transaction leaves it, `committed` the row before it: a new
  // registration has only the first, a deleted one only the second.
  auto current = transaction.get_row(t.registrations.number, id);
  auto committed = transaction.read_row_at_snapshot(t.registrations.number, id);
  // Both versions give their event, so a registration that moves from one event to another has the
  // seats of both recounted.
  for (const std::optional<Row>* version : {&current, &committed}) {
    if (!*version) continue;
    if (auto event = reference_id(cell(table, **version, "event"))) to_recount.insert(*event);
  }
  if (!current) {
    // A deleted registration is no longer billed while its invoice is a draft. Once the
    // invoice has gone out, the line stays billed, so the registration it bills stays
    // too: the delete is refused with the invoice's state. A void invoice bills nothing.
    if (!t.documents || !committed) return std::nullopt;
    auto line_id = reference_id(cell(table, *committed, "sales_line"));
    // No line, or a line just taken off a draft, leaves nothing that stands in the way of the
    // delete.
    if (!line_id || withdraw_line(transaction, t, *line_id)) return std::nullopt;
    auto line = transaction.get_row(t.lines->number, *line_id);
    auto document = line ? referenced(transaction, *t.documents, cell(t.lines->table, *line, "document")) : std::nullopt;
    // A line or document that is already gone gives no state, and the delete then goes through.
    auto state = document ? enum_choice_of(t.documents->table, document->values, "state") : std::nullopt;
    if (state && *state != "void") return EngineError::Frozen{t.registrations.number, id, std::string(*state)};
    return std::nullopt;
  }

  // Changes collect in this copy and are written together further down; the tests until then read
  // `current`, the row as the caller left it.
  std::vector<Value> values = current->values;
  // Stamped only while empty, so later commits keep the first booking time; the barcode below is
  // kept in the same way.
  if (cell(table, *current, "booked").is_null()) set_cell(table, values, "booked", now);
  if (has_column(table, "barcode") && cell(table, *current, "barcode").is_null()) {
    set_cell(table, values, "barcode", make_ticket_code(kRegistrationPrefix, id));
  }
  const bool takes_seat = registration_takes_seat(table, current->values);
  const bool took_seat = committed && registration_takes_seat(table, committed->values);
  const bool attended = is_choice(table, current->values, "state", "attended");
  // A seat is checked whenever one is taken where none was: a registration that starts
  // to take a seat, or that keeps one and moves to another event or ticket type.
  const bool new_event = !took_seat || cell(table, *committed, "event") != cell(table, *current, "event");
  // `committed` is safe to read here: when it is empty `took_seat` is false, which makes
  // `new_event` true and ends the test early. A change of ticket type within one event checks only
  // the type's seats, since the event's seat is already held.
  const bool new_ticket_type =
      new_event || cell(table, *committed, "ticket_type") != cell(table, *current, "ticket_type");
  // A registration that keeps its seat, event and ticket type is not checked again, so lowering
  // `seats` later does not push it out.
  if (takes_seat && new_ticket_type) {
    if (auto event = reference_id(cell(table, *current, "event"));
        event && finds_no_seat(transaction, t, *current, *event, new_event)) {
      auto event_row = transaction.get_row(t.events.number, *event);
      const bool keeps_waiting_list =
          event_row && are_values_equal(cell(t.events.table, *event_row, "waiting_list"), Value::Boolean{true});
      // Someone who attended cannot be put on a waiting list, so a full event refuses them even
      // when it keeps one.
      if (!keeps_waiting_list || attended) return invalid_cell_text(t.registrations, id, "event", "every seat is taken");
      // The caller's state is replaced: with 2 seats taken of 2, a third registration is stored as
      // waiting, and so takes no seat in the recount and gets no invoice line.
      set_cell(table, values, "state", enum_value(table, "state", "waiting"));
    }
  }
  // A ticket type belongs to one event: a registration that names one of another event
  // would be billed that event's price and slip past its seats.
  const Value& ticket_type = cell(table, *current, "ticket_type");
  if (!committed || cell(table, *committed, "ticket_type") != ticket_type ||
      cell(table, *committed, "event") != cell(table, *current, "event")) {
    // Checked only when the registration is new or one of the two cells changed. An empty or
    // dangling ticket type passes, as it has no event to compare.
    if (auto ticket_row = referenced(transaction, t.ticket_types, ticket_type);
        ticket_row && cell(t.ticket_types.table, *ticket_row, "event") != cell(table, *current, "event")) {
      return invalid_cell_text(t.registrations, id, "ticket_type", "a ticket type of the registration's event");
    }
  }
  if (attended && has_column(table, "attended") && cell(table, *current, "attended").is_null()) {
    set_cell(table, values, "attended", now);
  }
  write_row_if_changed(transaction, t.registrations, id, std::move(values));

  if (!t.documents) return std::nullopt;
  // Read back because the seat check may have changed the state to waiting, which must not be
  // billed.
  auto written = transaction.get_row(t.registrations.number, id);
  if (!written) return std::nullopt;
  if (auto line = reference_id(cell(table, *written, "sales_line"))) {
    // The link is cleared only if the line came off a draft. On an invoice that has gone out both
    // the line and the link stay.
    if (is_choice(table, written->values, "state", "cancelled")) {
      if (withdraw_line(transaction, t, *line)) set_row_column(transaction, t.registrations, id, "sales_line", Value());
      return std::nullopt;
    }
    // A line still on a draft bills what the registration was when it was made: another
    // booker, ticket type or event takes it off and bills the registration anew. Once the
    // invoice has left draft the line stays as it went out.
    if (!committed || !bills_other_than(table, *committed, *written) || !withdraw_line(transaction, t, *line)) {
      return std::nullopt;
    }
    // The old link must go before the registration is billed again, and the row is read anew so
    // that the billing starts from the cleared version.
    set_row_column(transaction, t.registrations, id, "sales_line", Value());
    written = transaction.get_row(t.registrations.number, id);
    if (!written) return std::nullopt;
  }
  // Reached by each registration without a line, not only new ones: one that moves up from the
  // waiting list is billed on the commit that registers it.
  invoice_registration(transaction, t, *written);
  return std::nullopt;
}

// Counts the seats from the rows instead of adding to the old numbers, so several changes in one
// transaction, or a repeated run, give the same result.
void recount_event(WriteTransaction& transaction, const EventTables& t, std::uint64_t event) {
  const std::vector<Row> takers = seat_takers(transaction, t, event, 0);
  std::map<std::uint64_t, std::int64_t> per_ticket_type;
  for (const Row& taker : takers) {
    if (auto ticket_type = reference_id(cell(t.registrations.table, taker, "ticket_type"))) {
      ++per_ticket_type[*ticket_type];
    }
  }
  const std::array<Value, 1> key{Value::Reference{event}};
  // Goes over the event's ticket types rather than the counts found, so a type that lost its last
  // registration is set back to 0.
  for (std::uint64_t id : ids_by_index(transaction, t.ticket_types, "event", key)) {
    auto found = per_ticket_type.find(id);
    set_row_column(transaction, t.ticket_types, id, "sold",
                   Value::Integer{found == per_ticket_type.end() ? 0 : found->second});
  }

  auto row = transaction.get_row(t.events.number, event);
  // For an event that is gone, the ticket types have been counted and nothing more is left to
  // write.
  if (!row) return;
  const Table& table = t.events.table;
  std::vector<Value> values = row->values;
  const auto registered = static_cast<std::int64_t>(takers.size());
  set_cell(table, values, "registered", Value::Integer{registered});
  const auto* seats = cell(table, *row, "seats").get_if<Value::Integer>();
  // An event without `seats` is not full at any count, so a sold out one whose limit was removed
  // opens again here.
  const bool full = seats != nullptr && registered >= seats->value;
  // Only open and sold out turn into each other; an event in another state, such as a draft, keeps
  // it. With 50 seats the 50th registration sells the event out, and a cancellation back to 49
  // opens it again.
  if (full && is_choice(table, row->values, "state", "open")) {
    set_cell(table, values, "state", enum_value(table, "state", "sold_out"));
  } else if (!full && is_choice(table, row->values, "state", "sold_out")) {
    set_cell(table, values, "state", enum_value(table, "state", "open"));
  }
  write_row_if_changed(transaction, t.events, event, std::move(values));
}

}  // namespace

// The one test of who takes a seat, used by the seat check, the recount and the billing alike. A
// new state that should hold a seat must be added here.
bool registration_takes_seat(const Table& registrations, const std::vector<Value>& values) {
  return is_choice(registrations, values, "state", "registered") ||
         is_choice(registrations, values, "state", "attended");
}

// None when the table, the row or its `revenue_account` is missing; the billing here then turns to
// the shipped account.
std::optional<std::uint64_t> event_type_revenue_account(const RowSource& source, std::uint64_t event_type) {
  auto types = source.table_by_name("event_type");
  if (!types) return std::nullopt;
  auto row = source.get_row(types->number, event_type);
  if (!row) return std::nullopt;
  return reference_id(cell(types->table, *row, "revenue_account"));
}

// Runs on the rows a transaction touched. Rows of other tables are passed over, and a deleted row
// passes the bounds checks, as there is nothing left to test.
std::expected<void, EngineError> events_derive_on_commit(WriteTransaction& transaction) {
  std::optional<EventTables> tables = event_tables(transaction);
  if (!tables) return {};
  const EventTables& t = *tables;
  // Read once, so all registrations stamped in this commit carry the same time.
  const Value now = now_value();
  // A set, so an event with many touched registrations is recounted once.
  std::set<std::uint64_t> to_recount;
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table == t.ticket_types.number) {
      auto row = transaction.get_row(pair.table, pair.id);
      // A free ticket needs no VAT code. A price other than zero does, because the invoice line
      // copies the code from the ticket type.
      if (row && cell_decimal(cell(t.ticket_types.table, *row, "price")) != 0 &&
          has_column(t.ticket_types.table, "vat_code") && cell(t.ticket_types.table, *row, "vat_code").is_null()) {
        return std::unexpected(
            invalid_cell_text(t.ticket_types, pair.id, "vat_code", "a priced ticket names its VAT code"));
      }
      if (row && leaves_its_registrations(transaction, t, *row)) {
        return std::unexpected(
            invalid_cell_text(t.ticket_types, pair.id, "event", "a ticket type stays with the event registered for it"));
      }
      if (!row) continue;
      if (auto refused = negative_count(t.ticket_types, *row, {"seats"})) return std::unexpected(std::move(*refused));
      // A registration bills its ticket's price: below zero it would pay the booker.
      if (cell_decimal(cell(t.ticket_types.table, *row, "price")) < 0) {
        return std::unexpected(invalid_cell_text(t.ticket_types, pair.id, "price", "an amount of zero or more"));
      }
    } else if (pair.table == t.events.number) {
      auto row = transaction.get_row(pair.table, pair.id);
      if (auto refused = row ? event_out_of_bounds(t.events, *row) : std::nullopt) {
        return std::unexpected(std::move(*refused));
      }
    } else if (t.event_types && pair.table == t.event_types->number) {
      auto row = transaction.get_row(pair.table, pair.id);
      if (auto refused = row ? negative_count(*t.event_types, *row, {"default_seats"}) : std::nullopt) {
        return std::unexpected(std::move(*refused));
      }
    } else if (pair.table == t.registrations.number) {
      if (auto refused = derive_registration(transaction, t, pair.id, now, to_recount)) {
        return std::unexpected(std::move(*refused));
      }
    }
  }
  // Only now are the states final: a registration derived late in the walk may have gone to the
  // waiting list, and an earlier count would include it.
  for (std::uint64_t event : to_recount) recount_event(transaction, t, event);
  // Without a touched registration that names an event, no seats were recounted and the posting
  // step is skipped.
  if (to_recount.empty()) return {};
  return post_documents_and_payments(transaction);
}

}  // namespace tarnivel
