// A small fleet for the fleet tests: vehicles (objects of kind vehicle) with their
// odometer readings, contracts, services and driver assignments, purchase lines to take
// service costs from, and the module's actions and reports, over the real registry's
// fleet module.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/staff/staff_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::fleet_test {

using namespace staff_test;

// Table definitions without the outer braces, which fleet_release_text adds. The defaults let a
// test insert little: an object is a vehicle in use, a contract a running lease, a service done at
// a cost of 0.00. Order matters in two places: report texts show an enum value by its position
// (lease is choice0, insurance choice1), and a test cuts out odometer_reading by erasing up to
// vehicle_contract, so these two tables must stay neighbours.
inline const std::string kFleetTables = R"(
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"}}},
  "purchase_line": {"columns": {"net": {"type": "Amount"}}},
  "object": {"columns": {"kind": {"type": "Enum", "values": ["item", "vehicle"], "default": "vehicle"},
    "name": {"type": "Text"}, "fleet": {"type": "Boolean"}, "licence_plate": {"type": "LicencePlate"},
    "fuel": {"type": "Enum", "values": ["petrol", "diesel", "electric", "hybrid", "lpg", "hydrogen", "other"]},
    "odometer": {"type": "Distance"}, "driver": {"type": "Reference", "table": "relation"},
    "state": {"type": "Enum", "values": ["ordered", "in_use", "reserve", "out_of_service", "sold"], "default": "in_use"},
    "catalogue_value": {"type": "Amount"}, "addition_percentage": {"type": "Percentage"}}},
  "odometer_reading": {"columns": {"vehicle": {"type": "Reference", "table": "object", "parent": true},
    "date": {"type": "Date"}, "value": {"type": "Distance"}},
    "indexes": {"vehicle": {"on": ["vehicle", "date"]}}},
  "vehicle_contract": {"columns": {"vehicle": {"type": "Reference", "table": "object", "parent": true},
    "kind": {"type": "Enum", "values": ["lease", "insurance", "maintenance", "road_tax", "other"], "default": "lease"},
    "supplier": {"type": "Reference", "table": "relation"}, "valid": {"type": "Validity"},
    "state": {"type": "Enum", "values": ["future", "running", "expired", "ended"], "default": "running"},
    "monthly": {"type": "Amount"}},
    "indexes": {"vehicle": {"on": ["vehicle", "kind"]}}},
  "vehicle_service": {"columns": {"vehicle": {"type": "Reference", "table": "object", "parent": true},
    "date": {"type": "Date"},
    "kind": {"type": "Enum", "values": ["maintenance", "repair", "inspection", "tyres", "fuel", "charging", "fine", "other"],
             "default": "maintenance"},
    "description": {"type": "Text"}, "cost": {"type": "Amount", "default": "0.00"},
    "purchase_line": {"type": "Reference", "table": "purchase_line"},
    "state": {"type": "Enum", "values": ["planned", "done", "cancelled"], "default": "done"}},
    "indexes": {"vehicle": {"on": ["vehicle", "date"]}}},
  "driver_assignment": {"columns": {"vehicle": {"type": "Reference", "table": "object", "parent": true},
    "driver": {"type": "Reference", "table": "relation"}, "valid": {"type": "Validity"},
    "private_use": {"type": "Boolean", "default": false}, "contribution": {"type": "Amount"}},
    "indexes": {"vehicle": {"on": ["vehicle", "valid"]}, "driver": {"on": ["driver", "valid"]}}}
)";

// Builds the release around the given tables, so that a test can pass a changed set. kServerTables
// is pasted straight before the next key and therefore has to bring its own trailing comma. A
// vehicle that is ordered or sold is in no action's from list, and one out of service can be
// planned for or sold but not given a driver.
inline std::string fleet_release_text(const std::string& tables = kFleetTables) {
  return R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + tables + R"(},
    "client": {"schema": {"app": {"languages": ["nl", "en"]},
      "actions": {
        "assign_driver": {"table": "object", "where": {"kind": "vehicle"}, "from": ["in_use", "reserve"]},
        "plan_service": {"table": "object", "where": {"kind": "vehicle"}, "from": ["in_use", "reserve", "out_of_service"]},
        "sell_vehicle": {"table": "object", "where": {"kind": "vehicle"}, "from": ["in_use", "reserve", "out_of_service"],
                         "to": "sold"}},
      "reports": {"cost_per_vehicle": {}, "contracts_expiring": {}, "private_use_addition": {}}},
    "words": {}}})";
}

// A span does not own its elements, so the vector is static and outlives each fixture built on it.
// The module is picked by its position in the registry: if the order there changes, this index
// must follow.
inline std::span<const Module> fleet_modules() {
  static const std::vector<Module> modules{MODULES[8]};
  return modules;
}

// A distance is stored in millionths of a kilometre: km(12000) holds 12,000,000,000.
inline Value km(std::int64_t kilometres) { return Value::Distance{kilometres * 1'000'000}; }
// Both days belong to the period; without a second day it stays open-ended.
inline Value validity(std::string_view from, std::optional<std::string_view> to = std::nullopt) {
  return Value::Validity{day_number(from), to ? std::optional(day_number(*to)) : std::nullopt};
}

// Starts with one driver and one car, which has no fuel, catalogue value or addition percentage
// until a test sets them. Passing an empty span of modules keeps stored states and costs exactly
// as the test wrote them.
struct Fleet : StaffBooks {
  // Reports read stored rows as they are: their tests run without the module's hook.
  explicit Fleet(std::span<const Module> modules = fleet_modules(), const std::string& release_text = fleet_release_text())
      : StaffBooks(modules, release_text) {
    driver = insert("relation", {{"name", text("Daan")}});
    car = vehicle("AB123C");
  }

  // Commits one vehicle in a write of its own and returns its id; the plate doubles as the name,
  // and the extra cells follow these two. A failed commit marks the test as failed but does not
  // stop it, so the id comes back even when the row was not stored.
  std::uint64_t vehicle(std::string_view plate, Cells cells = {}) {
    std::vector<std::pair<std::string_view, Value>> all{{"name", text(plate)}, {"licence_plate", Value::Checked{std::string(plate)}}};
    for (const auto& c : cells) all.push_back(c);
    FoundTable t = table("object");
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, all));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }

  // Zero only until the constructor body has inserted both rows.
  std::uint64_t driver = 0, car = 0;
};

}  // namespace tarnivel::fleet_test
