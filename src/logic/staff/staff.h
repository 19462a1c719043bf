// People at work beside the payroll: expense claims and advances, HR records (applicants,
// absence, workforce), rosters with clocking, and staffing placements invoiced weekly.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/staff/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/staff.json.
//   expenses  expenses_review, expenses_posting, expenses_payments, expenses_reports,
//             expenses_hooks [expenses_tables]
//   hr        hr_applicants, hr_absence_reports, hr_workforce_reports, hr_records
//   planning  planning_clocking, planning_reports, planning_records
//   staffing  staffing_weekly_invoices, staffing_placements
// In tests/logic/staff/: the test books expenses_fixture.h, hr_fixture.h,
//   planning_fixture.h, staff_fixture.h, staffing_fixture.h; the tests on the shipped
//   release staff_product_release_test.cpp.
#pragma once

#include "logic/staff/expenses_hooks.h"
#include "logic/staff/expenses_payments.h"
#include "logic/staff/expenses_posting.h"
#include "logic/staff/expenses_reports.h"
#include "logic/staff/expenses_review.h"
#include "logic/staff/hr_absence_reports.h"
#include "logic/staff/hr_applicants.h"
#include "logic/staff/hr_records.h"
#include "logic/staff/hr_workforce_reports.h"
#include "logic/staff/planning_clocking.h"
#include "logic/staff/planning_records.h"
#include "logic/staff/planning_reports.h"
#include "logic/staff/staffing_placements.h"
#include "logic/staff/staffing_weekly_invoices.h"
