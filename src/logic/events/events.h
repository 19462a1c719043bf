// Events and bookings: events with registrations and their reports, admission scans,
// agency hour bundles and invoices, rental of goods, car hire, lodging reservations with
// the tourist tax, and the cash flow of stage productions.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/events/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/events.json.
//   agency     agency_bundles, agency_invoices, agency_budget
//   rental     rental_actions, rental_invoicing, rental_reports, rental_lines
//   car_hire   car_hire
//   events     events_duplicate, events_reports, events_registrations
//   admission  admission_scan, admission_visitors, admission_hook
//   lodging    tourist_tax_report, lodging_reservations
//   stage      stage_reports
// In tests/logic/events/: the test books events_fixture.h.
#pragma once

#include "logic/events/admission_hook.h"
#include "logic/events/admission_scan.h"
#include "logic/events/admission_visitors.h"
#include "logic/events/agency_budget.h"
#include "logic/events/agency_bundles.h"
#include "logic/events/agency_invoices.h"
#include "logic/events/car_hire.h"
#include "logic/events/events_duplicate.h"
#include "logic/events/events_registrations.h"
#include "logic/events/events_reports.h"
#include "logic/events/lodging_reservations.h"
#include "logic/events/rental_actions.h"
#include "logic/events/rental_invoicing.h"
#include "logic/events/rental_lines.h"
#include "logic/events/rental_reports.h"
#include "logic/events/stage_reports.h"
#include "logic/events/tourist_tax_report.h"
