/*
 * Changes one targeted ticket inside the caller's write transaction. Both actions first resolve
 * the target through a shared lookup, so a missing target is refused in the same way, and then
 * work from the copy of the row it returns. All refusals come before the first write.
 */
#include "logic/transport/helpdesk_actions.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "types/identifiers.h"

namespace tarnivel {
namespace {

// The order is the escalation ladder: the index plus one is the next step, so a new priority must
// be inserted at its rank.
constexpr std::array<std::string_view, 4> kPriorities = {"low", "normal", "high", "urgent"};

// Hands back the table together with the row, since the callers need both to read cells and to
// write.
std::expected<std::pair<FoundTable, Row>, ApiError> targeted_ticket(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto tickets = call.transaction.table_by_name("ticket");
  if (!tickets) return std::unexpected(make_error(404, "missing"));
  auto ticket = call.transaction.get_row(tickets->number, *call.row);
  if (!ticket) return std::unexpected(make_error(404, "missing"));
  return std::pair{std::move(*tickets), std::move(*ticket)};
}

}  // namespace

std::expected<void, ApiError> escalate(ActionCall& call) {
  auto found = targeted_ticket(call);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [tickets, ticket] = *found;
  const Table& table = tickets.table;
  // Index 2 is "high", used when the priority is empty or not on the ladder.
  std::size_t level = 2;
  if (auto priority = enum_choice_of(table, ticket.values, "priority")) {
    auto at = std::find(kPriorities.begin(), kPriorities.end(), *priority);
    // "normal" is at index 1 and gives 2, "high". "urgent" gives 4, past the end, which the cap of
    // 3 below brings back to "urgent".
    if (at != kPriorities.end()) level = static_cast<std::size_t>(at - kPriorities.begin()) + 1;
  }
  // Both cells are set on one copy, so the ticket is written once.
  std::vector<Value> values = ticket.values;
  set_cell(table, values, "escalated", Value::Boolean{true});
  set_cell(table, values, "priority", enum_value(table, "priority", kPriorities[std::min<std::size_t>(level, 3)]));
  write_row_if_changed(call.transaction, tickets, ticket.id, std::move(values));
  return {};
}

std::expected<void, ApiError> reply(ActionCall& call) {
  auto found = targeted_ticket(call);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [tickets, ticket] = *found;
  WriteTransaction& transaction = call.transaction;
  auto messages = transaction.table_by_name("ticket_message");
  if (!messages) return std::unexpected(make_error(404, "missing"));
  std::optional<std::string> body = text_argument(call.arguments, "body");
  // Trimming serves this test only; the text itself keeps its white space.
  if (!body || trim_white_space(*body).empty())
    return std::unexpected(set_error_column(make_error(400, "required"), "body"));

  std::string author;
  if (std::optional<std::string> given = text_argument(call.arguments, "author")) {
    author = std::move(*given);
  } else {
    if (auto settings = settings_row_of(transaction))
      author = std::string(cell_text(cell(settings->table.table, settings->row, "name")));
    // Reached when there is no settings row or its name is empty.
    if (author.empty()) author = "-";
  }
  const Table& message_table = messages->table;
  // Direction "out" is what makes the commit hook consider this message for the ticket's first
  // response.
  add_row(transaction, messages->number,
          make_row(message_table, {{"ticket", Value::Reference{ticket.id}},
                                   {"time", now_value()},
                                   {"direction", enum_value(message_table, "direction", "out")},
                                   {"author", Value::Text{std::move(author)}},
                                   {"body", Value::Text{std::move(*body)}}}));
  // Tested on the row read at the start. A reply in any other stage leaves the stage alone, so
  // answering a solved ticket does not reopen it.
  if (is_choice(tickets.table, ticket.values, "stage", "new"))
    set_row_column(transaction, tickets, ticket.id, "stage", enum_value(tickets.table, "stage", "in_progress"));
  return {};
}

}  // namespace tarnivel
