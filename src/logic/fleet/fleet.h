// The fleet: vehicles with their odometer readings, contracts, services and drivers,
// what each costs, and the private-use addition that the payroll asks for.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/fleet/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/fleet.json.
//   fleet  fleet_vehicles, fleet_reports, fleet_records [fleet_private_use]
// In tests/logic/fleet/: the test books fleet_fixture.h.
#pragma once

#include "logic/fleet/fleet_records.h"
#include "logic/fleet/fleet_reports.h"
#include "logic/fleet/fleet_vehicles.h"
