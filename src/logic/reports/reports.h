// The reports of the booked ledger and the audit file: the VAT return, the ledger card,
// ageing, the trial balance, the balance sheet, profit and loss, and the XAF export.
//
// Reports only read, each from one snapshot; only booked entries (final or reversed)
// count (booked_sums.h).
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/reports/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/reports.json.
//   reports     vat_return, ledger_card, ageing
//   statements  trial_balance, balance_sheet, profit_and_loss
//   xaf         xaf_export [xaf_writer]
// Shared by them: booked_sums (the booked ledger as the reports read it)
// In tests/logic/reports/: the test books booked_sums_fixture.h, xaf_schema_check.h.
#pragma once

#include "logic/reports/ageing.h"
#include "logic/reports/balance_sheet.h"
#include "logic/reports/ledger_card.h"
#include "logic/reports/profit_and_loss.h"
#include "logic/reports/trial_balance.h"
#include "logic/reports/vat_return.h"
#include "logic/reports/xaf_export.h"
