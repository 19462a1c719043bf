// Property and the trades that hold other people's goods or money: leases with rent
// indexation and deposits, service-cost settlements, owners' associations, lending
// libraries, pawnshops, insurance policies, second-hand trade, valuations, non-profit
// gifts, municipal care claims and financial guardianship.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/property/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/property.json.
//   financial_guardian  financial_guardian, financial_guardian_statement
//   policies            insurance_policies
//   settlement          service_cost_settlement_fill, service_cost_settlement_divide,
//                       service_cost_settlement_send,
//                       service_cost_settlement_statement, service_cost_settlement_hook
//   property            lease_start, lease_end, lease_indexation, lease_deposits,
//                       property_leases
//   lending             lending_circulation, lending_fines, lending_loans
//   municipal           municipal_claims [municipal_claim_lines]
//   nonprofit           nonprofit_anbi, nonprofit_bookings
//   owners_association  owners_association_apportion, owners_association_budgets,
//                       owners_association_reports
//   secondhand          secondhand_trade, secondhand_reports, secondhand_purchases
//                       (its margin scheme is documents/secondhand_margin.h, which the
//                       document posting calls)
//   valuation           valuation_register
//   pawnshop            pawn_interest, pawn_forfeiture, pawn_register, pawn_loans
// In tests/logic/property/: the test books lending_fixture.h, pawn_fixture.h,
//   property_fixture.h, service_cost_settlement_fixture.h.
#pragma once

#include "logic/property/financial_guardian.h"
#include "logic/property/financial_guardian_statement.h"
#include "logic/property/insurance_policies.h"
#include "logic/property/lease_deposits.h"
#include "logic/property/lease_end.h"
#include "logic/property/lease_indexation.h"
#include "logic/property/lease_start.h"
#include "logic/property/lending_circulation.h"
#include "logic/property/lending_fines.h"
#include "logic/property/lending_loans.h"
#include "logic/property/municipal_claims.h"
#include "logic/property/nonprofit_anbi.h"
#include "logic/property/nonprofit_bookings.h"
#include "logic/property/owners_association_apportion.h"
#include "logic/property/owners_association_budgets.h"
#include "logic/property/owners_association_reports.h"
#include "logic/property/pawn_forfeiture.h"
#include "logic/property/pawn_interest.h"
#include "logic/property/pawn_loans.h"
#include "logic/property/pawn_register.h"
#include "logic/property/property_leases.h"
#include "logic/property/secondhand_purchases.h"
#include "logic/property/secondhand_reports.h"
#include "logic/property/secondhand_trade.h"
#include "logic/property/service_cost_settlement_divide.h"
#include "logic/property/service_cost_settlement_fill.h"
#include "logic/property/service_cost_settlement_hook.h"
#include "logic/property/service_cost_settlement_send.h"
#include "logic/property/service_cost_settlement_statement.h"
#include "logic/property/valuation_register.h"
