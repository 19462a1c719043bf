// Payroll: runs of payslips computed with the Dutch wage-tax tables, their approval,
// posting and payment by SEPA credit transfer, the wage-tax return and the annual
// statements.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/payroll/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/payroll.json.
//   payroll  payroll_run, payroll_approval, payroll_payment, wage_tax_return_actions,
//            annual_statements, payroll_reports, payroll_hooks [payroll_figures,
//            payroll_payslip, payroll_posting, payroll_returns, payroll_tables,
//            payroll_texts, sepa_credit_transfer, wage_tax_computation,
//            wage_tax_return, wage_tax_tables]
// In tests/logic/payroll/: the test books payroll_fixture.h; the tests on the shipped
//   release payroll_product_release_test.cpp.
#pragma once

#include "logic/payroll/annual_statements.h"
#include "logic/payroll/payroll_approval.h"
#include "logic/payroll/payroll_hooks.h"
#include "logic/payroll/payroll_payment.h"
#include "logic/payroll/payroll_reports.h"
#include "logic/payroll/payroll_run.h"
#include "logic/payroll/wage_tax_return_actions.h"
