// Projects and the trades that bill hours: projects with their hours and the hours
// criterion, contracting in phases with change requests, construction day-work and
// after-calculation, cost calculations, and the small service trades (certificates,
// hosted services, accountancy obligations, stylists, tattoo deposits).
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/projects/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/projects.json.
//   certificates     service_trade_certificates
//   stylist_revenue  service_trade_stylists
//   tattoo           service_trade_tattoo
//   accountancy      service_trade_obligations
//   hosted_services  service_trade_hosting
//   projects         hours_criterion, projects [hours_occupancy]
//   contracting      contracting, change_requests
//   construction     daywork_register, after_calculation
//   calculation      calculation_planned, calculation_actuals, calculation_report,
//                    calculation_lines
// In tests/logic/projects/: the test books projects_fixture.h; the tests on the shipped
//   release projects_product_release_test.cpp.
//
// The projects module itself, projects and their hours: a `project` row with the people `assignment`-ed to it and
// the `hour` rows written on it. The rows are plain rows of the release's tables; the
// approval of hours moves through the release's state-only actions.
//
// projects_derive_on_commit (first hook) ties the bookkeeping to projects, so that the
// ledger's sum index per project and account shows what each project earned and cost:
// an `entry` added in the transaction whose `source` is a sales or purchase document
// gives its ledger lines without a project the document's project; a document without
// one gives the one project that its lines name, when they name exactly one. Entries
// that only changed, lines that name a project already and sources of other tables are
// left alone. Without its tables or columns it does nothing.
//
// The same hook guards the hours that something relied on. An hour that was approved
// (and is not being reopened) or billed on an invoice line that stands (the line exists
// on a document that is not void) refuses a change of its `employee`, `date`,
// `duration`, `project` or `billing`, and its removal, with Frozen (409 "state",
// "approved" or "billed"); billing a billable hour stays allowed, and a billed hour also
// keeps its `invoice_line`. The hook runs at every commit that writes an entry or an hour. An hour names an
// `invoice_line` only when billed (Invalid "an hour names its invoice line only when
// billed"), and only a line whose document's client (else addressee) is the project's
// client (Invalid "the invoice line bills another customer than the project's").
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

#include "logic/projects/after_calculation.h"
#include "logic/projects/calculation_actuals.h"
#include "logic/projects/calculation_lines.h"
#include "logic/projects/calculation_planned.h"
#include "logic/projects/calculation_report.h"
#include "logic/projects/change_requests.h"
#include "logic/projects/contracting.h"
#include "logic/projects/daywork_register.h"
#include "logic/projects/hours_criterion.h"
#include "logic/projects/service_trade_certificates.h"
#include "logic/projects/service_trade_hosting.h"
#include "logic/projects/service_trade_obligations.h"
#include "logic/projects/service_trade_stylists.h"
#include "logic/projects/service_trade_tattoo.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> projects_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
