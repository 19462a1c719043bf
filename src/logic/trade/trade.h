// Trade and production: manufacturing (production orders, work orders, unbuilding), the
// trace of lots, food safety, bakery planning, consignment, wholesale delivery runs and
// credit, importing with landed cost and the ICP return, and farming (parcels,
// declarations, quotas).
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/trade/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/trade.json.
//   food_safety    food_safety_rounds, food_safety_allergens, food_safety_registers
//   manufacturing  manufacturing_work_orders, manufacturing_production,
//                  manufacturing_unbuild, manufacturing_reports, manufacturing_records
//                  (its costing is common/manufacturing_costing.h, which the stock
//                  valuation calls)
//   consignment    consignment_settlement, consignment_sales
//   parcels        parcels
//   trace          trace_reports [trace_genealogy]
//   bakery         bakery_planning, bakery_list
//   wholesale      wholesale_runs, wholesale_reports, wholesale_credit
//   importer       importer_landed_cost, importer_icp_return, importer_shipments
//   farm           farm_declaration, farm_balances, farm_quota
// In tests/logic/trade/: the test books trade_fixture.h; the tests on the shipped
//   release trade_product_release_test.cpp.
#pragma once

#include "logic/trade/bakery_list.h"
#include "logic/trade/bakery_planning.h"
#include "logic/trade/consignment_sales.h"
#include "logic/trade/consignment_settlement.h"
#include "logic/trade/farm_balances.h"
#include "logic/trade/farm_declaration.h"
#include "logic/trade/farm_quota.h"
#include "logic/trade/food_safety_allergens.h"
#include "logic/trade/food_safety_registers.h"
#include "logic/trade/food_safety_rounds.h"
#include "logic/trade/importer_icp_return.h"
#include "logic/trade/importer_landed_cost.h"
#include "logic/trade/importer_shipments.h"
#include "logic/trade/manufacturing_production.h"
#include "logic/trade/manufacturing_records.h"
#include "logic/trade/manufacturing_reports.h"
#include "logic/trade/manufacturing_unbuild.h"
#include "logic/trade/manufacturing_work_orders.h"
#include "logic/trade/parcels.h"
#include "logic/trade/trace_reports.h"
#include "logic/trade/wholesale_credit.h"
#include "logic/trade/wholesale_reports.h"
#include "logic/trade/wholesale_runs.h"
