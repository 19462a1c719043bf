// Point of sale: till sessions with their orders, payments, receipts, refunds, invoices
// and posting; vouchers; and the pump readings of a fuel station.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/pos/<file>_test.cpp; the modules' tables, shipped rows and client schema
// are in release/core/pos.json.
//   pos           till_sessions, till_session_posting, till_payment, till_stock_moves,
//                 till_invoicing, till_refunds, till_receipts, pos_z_report,
//                 pos_sales_reports, pos_derive [till_orders, pos_accounts]
//   vouchers      voucher_actions, voucher_reports, vouchers
//   fuel_station  fuel_station
// In tests/logic/pos/: the test books pos_fixture.h, voucher_fixture.h; the tests on
//   the shipped release pos_product_release_test.cpp.
#pragma once

#include "logic/pos/fuel_station.h"
#include "logic/pos/pos_derive.h"
#include "logic/pos/pos_sales_reports.h"
#include "logic/pos/pos_z_report.h"
#include "logic/pos/till_invoicing.h"
#include "logic/pos/till_payment.h"
#include "logic/pos/till_receipts.h"
#include "logic/pos/till_refunds.h"
#include "logic/pos/till_session_posting.h"
#include "logic/pos/till_sessions.h"
#include "logic/pos/till_stock_moves.h"
#include "logic/pos/voucher_actions.h"
#include "logic/pos/voucher_reports.h"
#include "logic/pos/vouchers.h"
