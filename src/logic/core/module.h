// logic/core holds what every business module is built on: the module and its call
// records (this file), the runners of actions and reports, the commit-hook pass, cell
// accessors, arguments, look-ups, reference conditions, role rights and row orderings.
// Invariant: it includes no other logic folder; the modules include it, never the
// reverse.
//
// One business module as the registry holds it, and what its handlers receive and give.
//
// A module contributes named actions, named reports and up to two commit hooks. Handlers
// are plain functions: they keep no state between calls and read everything from the
// call record or through the transaction. A handler that is not built yet is a null
// pointer; the runners answer for it as for a name without a handler.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <optional>

#include "engine/catalogue/engine_error.h"
#include "types/api_error.h"
#include "types/column_type.h"
#include "types/value.h"

namespace tarnivel {

struct Engine;
class ReadTransaction;
class WriteTransaction;
struct LogicState;

// What an action handler receives.
struct ActionCall {
  // The action's target row; present exactly when the action's definition names a
  // table. The row has passed the state checks and already holds the target state.
  std::optional<std::uint64_t> row;
  WriteTransaction& transaction;  // committed by the runner
  const LogicState& server;
  const boost::json::object& arguments;  // the request's "params"; empty when none
  std::int32_t today = 0;                // day number in the administration's zone
  // Fields a handler adds to the runner's answer beside "rows" (what it left undone and
  // why, say); none when its caller keeps no answer.
  boost::json::object* answer = nullptr;
};

// What a report handler receives.
struct ReportCall {
  std::string language;  // the administration's language, for the report's words
  const ReadTransaction& transaction;
  const LogicState& server;
  Engine& database;  // for handlers that need more than the snapshot
  std::string_view name;
  const boost::json::object& arguments;
  std::int32_t today = 0;
};

// One column of a report's answer.
struct ReportColumn {
  ColumnType type;                   // a Reference type carries its target table
  std::vector<std::string> choices;  // an Enum column's choice names; report_column leaves it empty
  std::optional<std::string> label;  // a word key; absent: the key serves as label
  std::string_view key;              // constant text, such as "position"
};

// How the client is to present one row of a report.
struct ReportMark {
  std::optional<std::string> line;     // "heading", "total", ...
  std::optional<std::string> section;  // "assets", ...
  std::optional<std::pair<std::string, std::uint64_t>> target;  // (table name, row id)
  std::uint8_t level = 0;              // nesting depth; 0: none
};

struct ReportResult {
  std::vector<ReportColumn> columns;
  std::vector<std::vector<Value>> rows;  // one cell per column, in column order
  std::vector<ReportMark> marks;         // may be empty
};

// An error makes the runner drop the write transaction, so nothing the handler wrote
// is kept.
using ActionHandler = std::expected<void, ApiError> (*)(ActionCall& call);
using ReportHandler = std::expected<ReportResult, ApiError> (*)(const ReportCall& call);
// A hook may also leave its refusal kept in the transaction instead of returning it.
using HookHandler = std::expected<void, EngineError> (*)(WriteTransaction& transaction);

struct ActionEntry {
  std::string_view name;
  ActionHandler handler = nullptr;  // null: not built yet
};

struct ReportEntry {
  std::string_view name;
  ReportHandler handler = nullptr;  // null: not built yet
};

// The tables a module's hooks react to. The pass leaves a module's hooks out of a commit
// in which no row of any of them has been written, by the caller or by a hook run before:
// REQUIRES of such hooks that they then write nothing and refuse nothing. A table read
// only as a look-up (settings, a product's price) belongs here only when its own rows'
// changes make the hooks act. Names the release lacks are passed over. A module that
// declares none sees every commit.
struct HookTables {
  std::span<const std::string_view> names;
  bool every_commit = true;
  // The rows under them too: every table whose chain of parent columns (parents_reach)
  // leads to one of the named tables.
  bool with_descendants = false;
};
constexpr HookTables reacting_to(std::span<const std::string_view> names) { return {names, false, false}; }
constexpr HookTables reacting_to_descendants(std::span<const std::string_view> names) {
  return {names, false, true};
}

struct Module {
  std::string_view name;  // for messages and tests; never looked up
  std::span<const ActionEntry> actions;
  std::span<const ReportEntry> reports;
  HookHandler first_hook = nullptr;   // run in registry order before every second hook
  HookHandler second_hook = nullptr;  // run in registry order after every first hook
  HookTables hook_tables = {};        // when the two hooks run
};

// Where a name was found: the module's index and the entry.
template <class Entry>
struct FoundEntry {
  std::size_t module = 0;
  const Entry* entry = nullptr;
};

// The first entry of that name (exact bytes), modules in index order and each module's
// list in order; none when no module registers the name. The entry's handler may still
// be null (a module not built yet).
std::optional<FoundEntry<ActionEntry>> find_action_entry(std::span<const Module> modules, std::string_view name);
std::optional<FoundEntry<ReportEntry>> find_report_entry(std::span<const Module> modules, std::string_view name);

// The handler of the first entry of that name in `modules`; null when there is none or
// it is not built.
ActionHandler find_action_handler(std::span<const Module> modules, std::string_view name);
ReportHandler find_report_handler(std::span<const Module> modules, std::string_view name);

}  // namespace tarnivel
