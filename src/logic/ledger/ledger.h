// The ledger core: journal entries and the way modules book them, the chart of accounts
// as a tree, number series, the fiscal calendar of years and periods, and closing,
// reopening and reversing.
//
// A booked entry (final or reversed) is never written again, only undone by a reversal;
// every booked entry balances; closed periods and years, and dates before the lock
// date, take no entry. The ledger's second hooks enforce this for every writer.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/ledger/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/ledger.json, chart.json (the chart's rows) and tables.json
// (fiscal_year, period), and the ledger's actions in release/client/actions.json.
//   periods  periods
//   ledger   ledger_reversal, ledger_period_closing, ledger_year_closing,
//            ledger_account_tree, ledger_entry_guard [journal_entries, number_series,
//            yearly_numbers]
// Shared by them: people_periods (what the people modules read of the fiscal calendar)
// In tests/logic/ledger/: the test books ledger_fixture.h.
#pragma once

#include "logic/ledger/ledger_account_tree.h"
#include "logic/ledger/ledger_entry_guard.h"
#include "logic/ledger/ledger_period_closing.h"
#include "logic/ledger/ledger_reversal.h"
#include "logic/ledger/ledger_year_closing.h"
#include "logic/ledger/periods.h"
