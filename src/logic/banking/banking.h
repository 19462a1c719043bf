// Bank statements and payments: camt.053 and MT940 statements imported into bank lines
// that are matched to the documents they pay, and the online payments, refunds,
// chargebacks and settlements of payment providers.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/banking/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/banking.json.
//   bank      bank_statement_import, bank_line_matching [camt053_reader, mt940_reader,
//             statement_records]
//   payments  payment_refunds, settlement_booking, payment_reports, settlement_totals
// Shared by them: payment_amounts (how both modules add amounts up)
// In tests/logic/banking/: the test books bank_fixture.h, statement_samples.h.
#pragma once

#include "logic/banking/bank_line_matching.h"
#include "logic/banking/bank_statement_import.h"
#include "logic/banking/payment_refunds.h"
#include "logic/banking/payment_reports.h"
#include "logic/banking/settlement_booking.h"
#include "logic/banking/settlement_totals.h"
