// Stock and orders: stock moves booked into stock levels and valued in layers (with the
// stock entry under automatic valuation), transfers, counts, adjustments and reorder
// proposals; purchase and sales orders with receipts, deliveries, returns, blanket
// orders and shipping costs.
//
// Stock levels and valuation layers change only at commit, from the moves a transaction
// made done (stock_booking.h); the actions only prepare transfers and moves.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/stock/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/stock.json.
//   orders  orders_fulfilment, orders_returns, orders_blanket, orders_reports,
//           orders_hook [orders_receipts, orders_shipping]
//   stock   stock_transfers, stock_counts, stock_adjustments, reorder_proposals,
//           stock_reports, stock_hook [stock_booking, stock_valuation_layers]
// In tests/logic/stock/: the test books stock_fixture.h; the tests on the shipped
//   release stock_product_release_test.cpp.
#pragma once

#include "logic/stock/orders_blanket.h"
#include "logic/stock/orders_fulfilment.h"
#include "logic/stock/orders_hook.h"
#include "logic/stock/orders_reports.h"
#include "logic/stock/orders_returns.h"
#include "logic/stock/reorder_proposals.h"
#include "logic/stock/stock_adjustments.h"
#include "logic/stock/stock_counts.h"
#include "logic/stock/stock_hook.h"
#include "logic/stock/stock_reports.h"
#include "logic/stock/stock_transfers.h"
