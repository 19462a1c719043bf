// The asset modules: the register of fixed assets with their depreciation schedules,
// revaluations, splits and the fiscal comparison; the R&D wage-tax credit with the
// innovation box; and the excise returns of excise warehouses.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/assets/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/assets.json.
//   fixed_assets  fixed_asset_actions, fixed_asset_revaluation, fixed_asset_reports,
//                 fixed_asset_investment_deduction, fixed_asset_fiscal_comparison,
//                 fixed_asset_hooks [depreciation_schedule, fixed_asset_tables]
//   rd_credit     rd_credit_applications, rd_credit_realisation, rd_credit_reduction,
//                 rd_credit_reports, innovation_box, rd_credit_tables
//   excise        excise_returns, excise_amounts [excise_rates]
// In tests/logic/assets/: the test books fixed_asset_fixture.h.
#pragma once

#include "logic/assets/excise_amounts.h"
#include "logic/assets/excise_returns.h"
#include "logic/assets/fixed_asset_actions.h"
#include "logic/assets/fixed_asset_fiscal_comparison.h"
#include "logic/assets/fixed_asset_hooks.h"
#include "logic/assets/fixed_asset_investment_deduction.h"
#include "logic/assets/fixed_asset_reports.h"
#include "logic/assets/fixed_asset_revaluation.h"
#include "logic/assets/innovation_box.h"
#include "logic/assets/rd_credit_applications.h"
#include "logic/assets/rd_credit_realisation.h"
#include "logic/assets/rd_credit_reduction.h"
#include "logic/assets/rd_credit_reports.h"
#include "logic/assets/rd_credit_tables.h"
