// Rosters and time clocks for the planning tests: employees, contracts, rosters with
// their shifts, unavailability and attendance records in an administration on
// Amsterdam time, over the real registry's planning module.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/staff/staff_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::planning_test {

using namespace staff_test;

// Only the members of the "tables" object; planning_release_text adds the braces. The defaults
// serve the tests: a roster starts as published, so the draft state of a copy stands out, and an
// attendance record starts as manual, so the clock's app stands out. A shift carries both its
// start and end and the date and hours derived from them, and the tests expect those two to stay
// empty when the start is.
inline const std::string kPlanningTables = R"(
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"}}},
  "contract": {"columns": {"relation": {"type": "Reference", "table": "relation"}, "valid": {"type": "Validity"},
    "hours_per_week": {"type": "Duration"}}},
  "roster": {"columns": {"from": {"type": "Date"}, "to": {"type": "Date"},
    "state": {"type": "Enum", "values": ["draft", "published"], "default": "published"}}},
  "shift": {"columns": {"roster": {"type": "Reference", "table": "roster"},
    "employee": {"type": "Reference", "table": "relation"}, "date": {"type": "Date"},
    "start": {"type": "Timestamp"}, "end": {"type": "Timestamp"}, "break": {"type": "Duration"},
    "hours": {"type": "Duration"},
    "state": {"type": "Enum", "values": ["planned", "cancelled", "taken", "swap_requested"], "default": "planned"}},
    "indexes": {"roster": {"on": ["roster", "start"]}, "employee": {"on": ["employee", "start"]}}},
  "unavailability": {"columns": {"employee": {"type": "Reference", "table": "relation"},
    "from": {"type": "Timestamp"}, "to": {"type": "Timestamp"}, "recurrence": {"type": "Recurrence"}},
    "indexes": {"employee": {"on": ["employee", "from"]}}},
  "attendance": {"columns": {"employee": {"type": "Reference", "table": "relation"},
    "check_in": {"type": "Timestamp"}, "check_out": {"type": "Timestamp"}, "worked": {"type": "Duration"},
    "overtime": {"type": "Duration"},
    "overtime_state": {"type": "Enum", "values": ["none", "to_approve", "approved"], "default": "none"},
    "shift": {"type": "Reference", "table": "shift"},
    "mode": {"type": "Enum", "values": ["manual", "app"], "default": "manual"}},
    "indexes": {"employee": {"on": ["employee", "check_in"]}}}
)";

// The tables text goes in as it is, and kServerTables has to bring its own closing comma, because
// "tables" follows it directly. copy_roster and check_out name a table and run on one of its rows;
// clock names none, so the employee comes in the parameters.
inline std::string planning_release_text() {
  return R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + kPlanningTables + R"(},
    "client": {"schema": {"app": {"languages": ["nl", "en"]},
      "actions": {"copy_roster": {"table": "roster"}, "check_out": {"table": "attendance"}, "clock": {}},
      "reports": {"planned_versus_contract": {}, "working_time_register": {}}},
    "words": {}}})";
}

// Picks one module by its position, so the index has to follow the registry's order. The static
// vector keeps the span valid after the return.
inline std::span<const Module> planning_modules() {
  static const std::vector<Module> modules{MODULES[23]};
  return modules;
}

inline const Zone& amsterdam() {
  // Parsed at the first call and kept for the rest of the run, so callers can hold on to the
  // reference.
  static const Zone zone = *parse_time_zone("Europe/Amsterdam");
  return zone;
}

// The instant of a local time in Amsterdam ("2026-03-02", 8, 30), away from the hours
// that the clocks skip or repeat.
inline std::int64_t local(std::string_view date, int hour, int minute = 0, int second = 0) {
  // Counts elapsed time from local midnight, so the hour matches the wall clock on days without a
  // clock change. The cast makes the sum 64 bits wide before the multiplication: 8:30 is 30600
  // seconds or 30,600,000,000 microseconds, more than a 32-bit int can hold.
  return start_of_local_day(day_number(date), amsterdam()) +
         (std::int64_t{hour} * 3600 + minute * 60 + second) * 1'000'000;
}
inline Value at(std::string_view date, int hour, int minute = 0, int second = 0) {
  return Value::Timestamp{local(date, hour, minute, second)};
}

struct Planning : StaffBooks {
  // The base is built first, so the tables exist by the time the two employees are inserted.
  Planning() : StaffBooks(planning_modules(), planning_release_text()) {
    anna = insert("relation", {{"name", text("Anna")}});
    bert = insert("relation", {{"name", text("Bert")}});
  }

  // The commit's answer for a new row of the table, and its id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> add(std::string_view table_name,
                                                              std::vector<std::pair<std::string_view, Value>> cells) {
    FoundTable t = table(table_name);
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    // The id is handed out before the commit and returned even if the commit is refused, so a
    // caller has to look at the answer before using it.
    return {commit_answer(std::move(w)), id};
  }
  std::pair<std::expected<void, ApiError>, std::uint64_t> shift(std::uint64_t employee, Value start, Value end,
                                                                std::vector<std::pair<std::string_view, Value>> cells = {}) {
    // The three fixed cells come after the caller's own, so callers pass other columns here, such
    // as roster or state.
    cells.emplace_back("employee", ref(employee));
    cells.emplace_back("start", std::move(start));
    cells.emplace_back("end", std::move(end));
    return add("shift", std::move(cells));
  }

  // Both are zero only until the constructor's body has inserted the two relations; after that
  // they hold the ids.
  std::uint64_t anna = 0, bert = 0;
};

}  // namespace tarnivel::planning_test
