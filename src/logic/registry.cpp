// The registry of business modules: one constant table, the same for every product.
//
// Entries whose handler is null belong to modules that are not built yet: their names are
// known, and the runners answer for them as for a name without a handler. The hooks of
// such modules do nothing, as any hook does when the release lacks its tables.
#include "logic/registry.h"

#include "logic/ageing.h"
#include "logic/annual_statements.h"
#include "logic/balance_sheet.h"
#include "logic/bank_line_matching.h"
#include "logic/bank_statement_import.h"
#include "logic/documents_copies.h"
#include "logic/documents_dossier_invoicing.h"
#include "logic/documents_guard.h"
#include "logic/documents_payments.h"
#include "logic/documents_recurring.h"
#include "logic/documents_reminders.h"
#include "logic/expenses_hooks.h"
#include "logic/expenses_payments.h"
#include "logic/expenses_posting.h"
#include "logic/expenses_reports.h"
#include "logic/expenses_review.h"
#include "logic/fleet_records.h"
#include "logic/fleet_reports.h"
#include "logic/fleet_vehicles.h"
#include "logic/fuel_station.h"
#include "logic/hr_absence_reports.h"
#include "logic/hr_applicants.h"
#include "logic/hr_records.h"
#include "logic/hr_workforce_reports.h"
#include "logic/ledger_account_tree.h"
#include "logic/ledger_card.h"
#include "logic/ledger_entry_guard.h"
#include "logic/ledger_period_closing.h"
#include "logic/ledger_reversal.h"
#include "logic/ledger_year_closing.h"
#include "logic/orders_blanket.h"
#include "logic/orders_fulfilment.h"
#include "logic/orders_hook.h"
#include "logic/orders_reports.h"
#include "logic/orders_returns.h"
#include "logic/payment_refunds.h"
#include "logic/payment_reports.h"
#include "logic/payroll_approval.h"
#include "logic/payroll_hooks.h"
#include "logic/payroll_payment.h"
#include "logic/payroll_reports.h"
#include "logic/payroll_run.h"
#include "logic/periods.h"
#include "logic/planning_clocking.h"
#include "logic/planning_records.h"
#include "logic/planning_reports.h"
#include "logic/pos_derive.h"
#include "logic/pos_sales_reports.h"
#include "logic/pos_z_report.h"
#include "logic/profit_and_loss.h"
#include "logic/reorder_proposals.h"
#include "logic/settlement_booking.h"
#include "logic/settlement_totals.h"
#include "logic/staffing_placements.h"
#include "logic/staffing_weekly_invoices.h"
#include "logic/stock_adjustments.h"
#include "logic/stock_counts.h"
#include "logic/stock_hook.h"
#include "logic/stock_reports.h"
#include "logic/stock_transfers.h"
#include "logic/till_invoicing.h"
#include "logic/till_payment.h"
#include "logic/till_receipts.h"
#include "logic/till_refunds.h"
#include "logic/till_session_posting.h"
#include "logic/till_sessions.h"
#include "logic/till_stock_moves.h"
#include "logic/trial_balance.h"
#include "logic/valuation_register.h"
#include "logic/vat_return.h"
#include "logic/voucher_actions.h"
#include "logic/voucher_reports.h"
#include "logic/vouchers.h"
#include "logic/wage_tax_return_actions.h"
#include "logic/xaf_export.h"

namespace tarnivel {
namespace {

// Succeeds without looking at the transaction, so a module with this in a hook slot neither
// changes nor refuses a commit.
std::expected<void, EngineError> hook_not_built(WriteTransaction&) { return {}; }

// The string is what a caller asks for, and it is compared whole and case-sensitively; the C++
// name of the handler plays no part in the search. These tables have static storage, which the
// spans in MODULES need, as a span does not own its entries.
constexpr ActionEntry kBankActions[] = {
    {"import_statement", import_statement},
};
// Entries are tried from top to bottom, so their order would matter only if two of them had the
// same name.
constexpr ActionEntry kDocumentsActions[] = {
    {"convert", convert},
    {"credit", credit},
    {"remind", remind},
    {"generate", generate},
};
// Names are shared by all modules, including bare ones such as `reverse`. The ledger sits at index
// 3, so a later module that listed its own `reverse` would never be reached through the finders.
constexpr ActionEntry kLedgerActions[] = {
    {"reverse", reverse},
    {"close_period", close_period},
    {"reopen_period", reopen_period},
    {"close_year", close_year},
};
// Reports have an entry type of their own because their handlers differ: they return a
// ReportResult, where an action returns nothing but success or an error. The compiler thus refuses
// a report handler in an action table.
constexpr ReportEntry kReportsReports[] = {
    {"vat_return", vat_return},
    {"ledger_card", ledger_card},
    {"aging", aging},
};
// The module of these reports has no actions and null in both hook slots, so this table is all it
// contributes.
constexpr ReportEntry kStatementsReports[] = {
    {"trial_balance", trial_balance},
    {"balance_sheet", balance_sheet},
    {"profit_loss", profit_loss},
};
// The compiler counts the entries and the span takes its length from the array, so adding a line
// to a table needs no change elsewhere.
constexpr ActionEntry kXafActions[] = {
    {"export_xaf", export_xaf},
};
// For `revalue`, find_action_entry gives index 7 and its entry, while find_action_handler gives
// null, the same answer as for an unknown name. A caller that must tell the two apart needs the
// entry finder.
constexpr ActionEntry kFixedAssetsActions[] = {
    {"activate_asset", nullptr},
    {"revalue", nullptr},
    {"split_asset", nullptr},
    {"depreciate", nullptr},
};
// The module of this table has hook_not_built in both hook slots, so its second slot is occupied
// too, unlike that of modules with null there.
constexpr ReportEntry kFixedAssetsReports[] = {
    {"asset_register", nullptr},
    {"depreciation_schedule", nullptr},
    {"investment_deduction", nullptr},
    {"fiscal_versus_commercial", nullptr},
};
// A search for `sell_vehicle` passes the modules 0 to 7 without a match and stops at the third
// entry here, giving index 8 and a pointer to that entry.
constexpr ActionEntry kFleetActions[] = {
    {"assign_driver", assign_driver},
    {"plan_service", plan_service},
    {"sell_vehicle", sell_vehicle},
};
constexpr ReportEntry kFleetReports[] = {
    {"cost_per_vehicle", cost_per_vehicle},
    {"contracts_expiring", contracts_expiring},
    {"private_use_addition", private_use_addition},
};
// Only the actions are found by name. The two commit hooks of this module are set directly in
// MODULES, so a new action here needs no change to them.
constexpr ActionEntry kPayrollActions[] = {
    {"calculate_run", calculate_run},
    {"approve_run", approve_run},
    {"pay_run", pay_run},
    {"confirm_wage_tax_return", confirm_wage_tax_return},
    {"correct_return", correct_return},
    {"make_annual_statements", make_annual_statements},
};
constexpr ReportEntry kPayrollReports[] = {
    {"wage_statement", wage_statement},
    {"journal_check", journal_check},
    {"run_overview", run_overview},
    {"wage_cost_per_period", wage_cost_per_period},
};
// `pay_expenses` and `pay_advance` do not collide with the `pay` of the tills at index 61, because
// a common beginning is no match.
constexpr ActionEntry kExpensesActions[] = {
    {"submit_expenses", submit_expenses},
    {"approve_expenses", approve_expenses},
    {"refuse_expenses", refuse_expenses},
    {"post_expenses", post_expenses},
    {"pay_expenses", pay_expenses},
    {"pay_advance", pay_advance},
    {"settle_advance", settle_advance},
};
constexpr ReportEntry kExpensesReports[] = {
    {"expenses_per_employee", expenses_per_employee},
    {"work_cost_scheme", work_cost_scheme},
};
constexpr ActionEntry kHrActions[] = {
    {"hire", hire},
    {"erase_applicants", erase_applicants},
};
// Reports and actions are searched in separate lists, so a report may have the name of an action
// without either hiding the other.
constexpr ReportEntry kHrReports[] = {
    {"absence_rate", absence_rate},
    {"reintegration_due", reintegration_due},
    {"headcount", headcount},
    {"skills_matrix", skills_matrix},
};
// Building one of these means putting its handler in place of the null. The name is found already,
// so the finders stay as they are; the hook is a separate change, in MODULES.
constexpr ActionEntry kRdCreditActions[] = {
    {"submit_rd_application", nullptr},
    {"grant_rd_application", nullptr},
    {"compile_rd_realisation", nullptr},
    {"submit_rd_realisation", nullptr},
    {"apply_rd_reduction", nullptr},
};
constexpr ReportEntry kRdCreditReports[] = {
    {"rd_summary", nullptr},
    {"rd_hours_behind", nullptr},
    {"innovation_box", nullptr},
};
constexpr ActionEntry kChildcareActions[] = {
    {"make_childcare_statements", nullptr},
};
constexpr ReportEntry kChildcareReports[] = {
    {"ratio", nullptr},
    {"occupancy_over_time", nullptr},
};
// This module has reports only and passes `{}` for its actions. That is an empty span, which the
// search steps over, and it takes the place of an empty array, which C++ does not allow.
constexpr ReportEntry kOccupationalHealthReports[] = {
    {"poortwachter_due", nullptr},
};
// With null in both hook slots as well, this module contributes nothing but names until a handler
// is filled in.
constexpr ActionEntry kFinancialGuardianActions[] = {
    {"submit_accountability", nullptr},
    {"approve_accountability", nullptr},
};
constexpr ReportEntry kFinancialGuardianReports[] = {
    {"accountability_statement", nullptr},
};
constexpr ActionEntry kCertificatesActions[] = {
    {"issue_certificate", nullptr},
};
// Has a handler while the tables around it hold null. Whether a name can be run is decided per
// entry, so one table may also mix handlers and nulls.
constexpr ActionEntry kInvoicePartiesActions[] = {
    {"invoice_parties", invoice_parties},
};
constexpr ReportEntry kStylistRevenueReports[] = {
    {"revenue_per_stylist", nullptr},
};
constexpr ActionEntry kTattooActions[] = {
    {"invoice_deposit", nullptr},
};
constexpr ActionEntry kAccountancyActions[] = {
    {"generate_obligations", nullptr},
};
// The first hook slot of this module holds hook_not_built, where the accountancy module just
// before it has null: the one can be called and does nothing, the other is no function at all.
constexpr ActionEntry kPoliciesActions[] = {
    {"renew_policy", nullptr},
};
constexpr ActionEntry kAppointmentsActions[] = {
    {"reschedule", nullptr},
    {"cancel_appointment", nullptr},
};
// A search for the report `occupancy` passes `occupancy_over_time` at index 13 without a match and
// ends here at index 22.
constexpr ReportEntry kAppointmentsReports[] = {
    {"occupancy", nullptr},
    {"no_shows", nullptr},
};
// All three have handlers, and the module's first hook slot holds a real hook as well, so both
// this table and MODULES must stay in step with the planning headers.
constexpr ActionEntry kPlanningActions[] = {
    {"copy_roster", copy_roster},
    {"check_out", check_out},
    {"clock", clock},
};
constexpr ReportEntry kPlanningReports[] = {
    {"planned_versus_contract", planned_versus_contract},
    {"working_time_register", working_time_register},
};
// These names say what is started or completed. A bare `start` could lead to one module only,
// while starting also occurs in repairs, rentals, production and more.
constexpr ActionEntry kFieldServiceActions[] = {
    {"sign_off", nullptr},
    {"plan_contract_visits", nullptr},
    {"start_job", nullptr},
    {"complete_job", nullptr},
    {"invoice_job", nullptr},
};
constexpr ReportEntry kFieldServiceReports[] = {
    {"job_sheet", nullptr},
    {"job_margin", nullptr},
    {"contract_visits_due", nullptr},
};
constexpr ActionEntry kRepairActions[] = {
    {"quote_repair", nullptr},
    {"finish_repair", nullptr},
    {"invoice_repair", nullptr},
};
constexpr ReportEntry kRepairReports[] = {
    {"repair_card", nullptr},
    {"repair_margin", nullptr},
};
constexpr ActionEntry kMaintenanceActions[] = {
    {"generate_requests", nullptr},
    {"start_request", nullptr},
    {"finish_request", nullptr},
};
constexpr ReportEntry kMaintenanceReports[] = {
    {"maintenance_calendar", nullptr},
    {"long_term_plan", nullptr},
};
constexpr ActionEntry kAgencyActions[] = {
    {"settle_bundle", nullptr},
    {"prepare_invoices", nullptr},
};
constexpr ReportEntry kAgencyReports[] = {
    {"budget", nullptr},
};
// `withhold_deposit` is taken here at index 28. The leases at index 34 use
// `withhold_lease_deposit`; under the shorter name their action would be answered by this entry.
constexpr ActionEntry kRentalActions[] = {
    {"extend_rental", nullptr},
    {"invoice_rental", nullptr},
    {"start_rental", nullptr},
    {"return_rental", nullptr},
    {"return_deposit", nullptr},
    {"withhold_deposit", nullptr},
};
constexpr ReportEntry kRentalReports[] = {
    {"availability", nullptr},
    {"rental_revenue", nullptr},
};
// `activate` is no match for `activate_asset` at index 7, so a search for it runs on to this
// table.
constexpr ActionEntry kSubscriptionsActions[] = {
    {"invoice_subscription", nullptr},
    {"generate_subscription_invoices", nullptr},
    {"change_plan", nullptr},
    {"activate", nullptr},
    {"cancel_now", nullptr},
    {"cancel_at_term", nullptr},
    {"reactivate", nullptr},
};
constexpr ReportEntry kSubscriptionsReports[] = {
    {"recurring_revenue", nullptr},
    {"churn", nullptr},
    {"deferred_revenue", nullptr},
};
constexpr ActionEntry kHostedServicesActions[] = {
    {"renew_service", nullptr},
};
// A module with reports and a hook slot but no actions: find_action_entry goes past it,
// find_report_entry stops at it.
constexpr ReportEntry kProjectsReports[] = {
    {"urencriterium", nullptr},
};
constexpr ActionEntry kContractingActions[] = {
    {"invoice_instalment", nullptr},
    {"deliver_phase", nullptr},
    {"accept_phase", nullptr},
    {"reject_delivery", nullptr},
    {"quote_change", nullptr},
    {"approve_change", nullptr},
    {"invoice_change", nullptr},
};
constexpr ActionEntry kSettlementActions[] = {
    {"fill_settlement", nullptr},
    {"divide_settlement", nullptr},
    {"send_settlement", nullptr},
    {"reopen_settlement", nullptr},
};
constexpr ReportEntry kSettlementReports[] = {
    {"settlement_statement", nullptr},
};
// Renaming one of these strings breaks whoever asks for the old one, without a compile error,
// since the finders see plain text only.
constexpr ActionEntry kPropertyActions[] = {
    {"start_lease", nullptr},
    {"give_notice", nullptr},
    {"end_lease", nullptr},
    {"index_rent", nullptr},
    {"release_lease_deposit", nullptr},
    {"withhold_lease_deposit", nullptr},
};
constexpr ActionEntry kClaimsActions[] = {
    {"process_returns", nullptr},
    {"submit_claim", nullptr},
    {"reject_claim", nullptr},
    {"resubmit_claim", nullptr},
};
constexpr ReportEntry kClaimsReports[] = {
    {"claims_overview", nullptr},
};
constexpr ActionEntry kTaxiActions[] = {
    {"import_bct", nullptr},
    {"invoice_ride", nullptr},
};
constexpr ActionEntry kCarHireActions[] = {
    {"reinvoice", nullptr},
    {"end_ride", nullptr},
};
// The weekly invoices and the placements come from separate headers but share this table: a module
// groups names, not source files.
constexpr ActionEntry kStaffingActions[] = {
    {"prepare_weekly_invoices", prepare_weekly_invoices},
    {"start_placement", start_placement},
};
constexpr ReportEntry kConstructionReports[] = {
    {"mandagenstaat", nullptr},
    {"nacalculatie", nullptr},
};
constexpr ActionEntry kAlarmsActions[] = {
    {"dispatch_alarm", nullptr},
    {"arrive_at_alarm", nullptr},
    {"close_alarm", nullptr},
};
constexpr ActionEntry kTransportActions[] = {
    {"print_consignment_note", nullptr},
};
constexpr ReportEntry kTransportReports[] = {
    {"driving_time_breaches", nullptr},
};
// `merge` says nothing of what is merged, yet it claims the word for all modules after index 42.
constexpr ActionEntry kCrmActions[] = {
    {"make_quote", nullptr},
    {"move_stage", nullptr},
    {"merge", nullptr},
};
constexpr ReportEntry kCrmReports[] = {
    {"forecast", nullptr},
    {"won_lost", nullptr},
    {"campaign_result", nullptr},
};
constexpr ActionEntry kMailingsActions[] = {
    {"duplicate_mailing", nullptr},
    {"unsubscribe", nullptr},
    {"resubscribe", nullptr},
    {"import_subscribers", nullptr},
};
constexpr ReportEntry kMailingsReports[] = {
    {"mailing_statistics", nullptr},
    {"list_growth", nullptr},
};
constexpr ActionEntry kHelpdeskActions[] = {
    {"escalate", nullptr},
    {"reply", nullptr},
};
constexpr ReportEntry kHelpdeskReports[] = {
    {"sla_breaches", nullptr},
    {"response_times", nullptr},
};
// Mailings, questionnaires and events each have a duplicating action, and each name says what it
// duplicates. As plain `duplicate`, all but the mailings' one, at index 43, would be out of reach.
constexpr ActionEntry kQuestionnairesActions[] = {
    {"duplicate_questionnaire", nullptr},
};
constexpr ReportEntry kQuestionnairesReports[] = {
    {"scores_over_time", nullptr},
    {"questionnaire_results", nullptr},
};
constexpr ActionEntry kDossierActions[] = {
    {"give_copy", nullptr},
    {"destroy_dossier", nullptr},
};
constexpr ReportEntry kDossierReports[] = {
    {"dossier_timeline", nullptr},
    {"measurement_course", nullptr},
    {"retention_due", nullptr},
};
// `renew` stands beside `renew_policy` at index 21 and `renew_service` at index 30. Those are
// passed without a match, so the search for the short name ends here.
constexpr ActionEntry kMembershipActions[] = {
    {"renew", nullptr},
    {"invoice_contributions", nullptr},
    {"collect", nullptr},
    {"send_collection", nullptr},
    {"process_collection", nullptr},
};
constexpr ReportEntry kMembershipReports[] = {
    {"member_list", nullptr},
    {"member_card", nullptr},
    {"members_in_out", nullptr},
};
constexpr ActionEntry kEventsActions[] = {
    {"duplicate_event", nullptr},
};
constexpr ReportEntry kEventsReports[] = {
    {"attendee_list", nullptr},
    {"event_result", nullptr},
};
constexpr ActionEntry kAdmissionActions[] = {
    {"scan", nullptr},
};
constexpr ReportEntry kAdmissionReports[] = {
    {"visitors_per_day", nullptr},
};
// `extend_loan` belongs to this module at index 50, ahead of the pawnshop at index 72, which has
// `extend_pawn_loan`. Given the same name, the pawnshop's entry would never be found.
constexpr ActionEntry kLendingActions[] = {
    {"lend", nullptr},
    {"return_loan", nullptr},
    {"extend_loan", nullptr},
    {"loan_lost", nullptr},
    {"pay_fine", nullptr},
};
constexpr ActionEntry kFoodSafetyActions[] = {
    {"temperature_round", nullptr},
    {"complete_cleaning", nullptr},
};
constexpr ReportEntry kFoodSafetyReports[] = {
    {"allergen_card", nullptr},
};
// Index 52, just before the module of this table, is `municipal`. It has no table here, since both
// its lists are empty; the same goes for `periods` at index 2.
constexpr ReportEntry kDentalReports[] = {
    {"recall_due", nullptr},
    {"dental_chart", nullptr},
};
constexpr ActionEntry kGpActions[] = {
    {"repeat_prescription", nullptr},
    {"import_surcharge_postcodes", nullptr},
    {"import_g_standard", nullptr},
};
constexpr ReportEntry kGpReports[] = {
    {"medication_overview", nullptr},
};
constexpr ReportEntry kNonprofitReports[] = {
    {"anbi_publication", nullptr},
};
constexpr ActionEntry kOwnersAssociationActions[] = {
    {"apportion", nullptr},
};
constexpr ReportEntry kOwnersAssociationReports[] = {
    {"transfer_statement", nullptr},
    {"budget_vs_actual", nullptr},
    {"reserve_fund", nullptr},
};
// A module with a single report still gets a table of its own, because a span needs an array to
// point at.
constexpr ReportEntry kLodgingReports[] = {
    {"tourist_tax", nullptr},
};
constexpr ReportEntry kStageReports[] = {
    {"edition_cash_flow", nullptr},
    {"performance_settlement", nullptr},
};
// `send_order` and `confirm_order` are two entries with one handler, so a change to that handler
// reaches both names. The finders return different entries for them, yet the same function.
constexpr ActionEntry kOrdersActions[] = {
    {"send_order", send_order},
    {"confirm_order", send_order},
    {"receive", receive},
    {"deliver", deliver},
    {"process_return", process_return},
    {"order_from_blanket", order_from_blanket},
};
constexpr ReportEntry kOrdersReports[] = {
    {"backorders", backorders},
    {"to_invoice", to_invoice},
    {"expected_receipts", expected_receipts},
};
// Every handler is null, so find_action_handler answers null for all of these names. A caller has
// to test the result before calling it.
constexpr ActionEntry kManufacturingActions[] = {
    {"confirm_production", nullptr},
    {"plan_work", nullptr},
    {"start_production", nullptr},
    {"start_work", nullptr},
    {"finish_work", nullptr},
    {"produce", nullptr},
    {"close_production", nullptr},
    {"cancel_production", nullptr},
    {"unbuild_order", nullptr},
    {"process_unbuild", nullptr},
};
constexpr ReportEntry kManufacturingReports[] = {
    {"bom_cost", nullptr},
    {"work_centre_load", nullptr},
    {"production_cost", nullptr},
};
// The tills hold several bare names, such as `pay` and `refund`. A later module has to choose
// longer ones, as payments at index 66 does with `refund_payment`.
constexpr ActionEntry kPosActions[] = {
    {"open_session", open_session},
    {"close_session", close_session},
    {"post_session", post_session},
    {"pay", pay},
    {"post_order", post_order},
    {"invoice_order", invoice_order},
    {"refund", refund},
    {"print_receipt", print_receipt},
};
constexpr ReportEntry kPosReports[] = {
    {"z_report", z_report},
    {"sales_per_product", sales_per_product},
    {"sales_per_method", sales_per_method},
    {"sales_per_hour", sales_per_hour},
};
// `issue` and `redeem` are told apart from `issue_certificate` at index 16 and `redeem_loan` at
// index 72 by the whole-string comparison, wherever those stand in the order.
constexpr ActionEntry kVouchersActions[] = {
    {"issue", issue},
    {"redeem", redeem},
    {"top_up", top_up},
    {"expire_vouchers", expire_vouchers},
};
constexpr ReportEntry kVouchersReports[] = {
    {"voucher_statement", voucher_statement},
    {"voucher_liability", voucher_liability},
};
constexpr ActionEntry kConsignmentActions[] = {
    {"settle_consignment", nullptr},
};
constexpr ActionEntry kSecondhandActions[] = {
    {"register_purchase", nullptr},
    {"sell_article", nullptr},
    {"scrap_article", nullptr},
};
constexpr ReportEntry kSecondhandReports[] = {
    {"purchase_register", nullptr},
    {"margin_vat", nullptr},
};
constexpr ActionEntry kExciseActions[] = {
    {"prepare_excise_return", nullptr},
    {"file_excise_return", nullptr},
};
// `book_settlement` is found under payments at index 66. The service-cost settlements are the
// module named `settlement` at index 33; the likeness of the names links nothing.
constexpr ActionEntry kPaymentsActions[] = {
    {"refund_payment", refund_payment},
    {"book_settlement", book_settlement},
};
constexpr ReportEntry kPaymentsReports[] = {
    {"settlement_report", settlement_report},
    {"payments_per_method", payments_per_method},
};
constexpr ReportEntry kParcelsReports[] = {
    {"yield_per_crop", nullptr},
};
// Asking for `trace_lot` does not stop at `trace`, although that entry comes first and the longer
// name begins with it.
constexpr ReportEntry kTraceReports[] = {
    {"trace", nullptr},
    {"trace_lot", nullptr},
    {"trace_carcass", nullptr},
};
constexpr ActionEntry kBakeryActions[] = {
    {"plan_baking", nullptr},
};
constexpr ReportEntry kBakeryReports[] = {
    {"bake_list", nullptr},
};
constexpr ActionEntry kFuelStationActions[] = {
    {"read_pumps", read_pumps},
};
// The report shown in valuation_register. The commit hook that numbers the valuations has no entry
// here, since hooks are placed in MODULES and not looked up by name.
constexpr ReportEntry kValuationReports[] = {
    {"valuation_report", valuation_report},
};
constexpr ActionEntry kPawnshopActions[] = {
    {"extend_pawn_loan", nullptr},
    {"redeem_loan", nullptr},
    {"forfeit_loan", nullptr},
    {"sell_pledge", nullptr},
};
constexpr ReportEntry kPawnshopReports[] = {
    {"pawn_register", nullptr},
};
constexpr ActionEntry kWholesaleActions[] = {
    {"plan_runs", nullptr},
    {"finish_run", nullptr},
};
constexpr ReportEntry kWholesaleReports[] = {
    {"credit_exposure", nullptr},
    {"loading_list", nullptr},
};
constexpr ActionEntry kImporterActions[] = {
    {"apply_landed_cost", nullptr},
};
constexpr ReportEntry kImporterReports[] = {
    {"icp_return", nullptr},
};
constexpr ActionEntry kCalculationActions[] = {
    {"pre_calculate", nullptr},
    {"post_calculate", nullptr},
};
// The report has the same name as its module. That is no conflict, as the finders compare entry
// names only and do not look at module names.
constexpr ReportEntry kCalculationReports[] = {
    {"calculation", nullptr},
};
constexpr ActionEntry kFarmActions[] = {
    {"fill_declaration", nullptr},
};
constexpr ReportEntry kFarmReports[] = {
    {"phosphate_balance", nullptr},
    {"manure_balance", nullptr},
    {"quota_uptake", nullptr},
};
// The last module in the order: a name here is found only after all 77 earlier modules were
// passed, so it gives way to an equal name in any of them.
constexpr ActionEntry kStockActions[] = {
    {"reserve", reserve},
    {"validate_transfer", validate_transfer},
    {"cancel_transfer", cancel_transfer},
    {"start_count", start_count},
    {"process_count", process_count},
    {"adjust", adjust},
    {"scrap", scrap},
    {"block_lot", block_lot},
    {"replenish", replenish},
};
constexpr ReportEntry kStockReports[] = {
    {"stock_valuation", stock_valuation},
    {"stock_card", stock_card},
    {"reorder_advice", reorder_advice},
};

}  // namespace

// Each row holds the module's name, its actions, its reports and two commit hooks, in that order.
// The position is the index a FoundEntry carries, so moving a row changes the index and also which
// module wins a shared name. More rows than kModuleCount do not compile, but fewer do: the array
// then ends in empty modules. The numbers in the comments are not checked by the compiler and must
// be kept right by hand.
const std::array<Module, kModuleCount> MODULES = {{
    /*  0 */ {"bank", kBankActions, {}, add_bank_line_payments, nullptr},
    /*  1 */ {"documents", kDocumentsActions, {}, post_documents_and_payments, refuse_changes_to_posted},
    /*  2 */ {"periods", {}, {}, nullptr, periods_guard_on_commit},
    /*  3 */ {"ledger", kLedgerActions, {}, ledger_derive_on_commit, ledger_guard_on_commit},
    /*  4 */ {"reports", {}, kReportsReports, nullptr, nullptr},
    /*  5 */ {"statements", {}, kStatementsReports, nullptr, nullptr},
    /*  6 */ {"xaf", kXafActions, {}, nullptr, nullptr},
    /*  7 */ {"fixed_assets", kFixedAssetsActions, kFixedAssetsReports, hook_not_built, hook_not_built},
    /*  8 */ {"fleet", kFleetActions, kFleetReports, fleet_derive_on_commit, nullptr},
    /*  9 */ {"payroll", kPayrollActions, kPayrollReports, payroll_derive_on_commit, payroll_guard_on_commit},
    /* 10 */ {"expenses", kExpensesActions, kExpensesReports, expenses_derive_on_commit, expenses_guard_on_commit},
    /* 11 */ {"hr", kHrActions, kHrReports, hr_derive_on_commit, nullptr},
    /* 12 */ {"rd_credit", kRdCreditActions, kRdCreditReports, hook_not_built, nullptr},
    /* 13 */ {"childcare", kChildcareActions, kChildcareReports, hook_not_built, nullptr},
    /* 14 */ {"occupational_health", {}, kOccupationalHealthReports, nullptr, nullptr},
    /* 15 */ {"financial_guardian", kFinancialGuardianActions, kFinancialGuardianReports, nullptr, nullptr},
    /* 16 */ {"certificates", kCertificatesActions, {}, nullptr, nullptr},
    /* 17 */ {"invoice_parties", kInvoicePartiesActions, {}, nullptr, nullptr},
    /* 18 */ {"stylist_revenue", {}, kStylistRevenueReports, nullptr, nullptr},
    /* 19 */ {"tattoo", kTattooActions, {}, nullptr, nullptr},
    /* 20 */ {"accountancy", kAccountancyActions, {}, nullptr, nullptr},
    /* 21 */ {"policies", kPoliciesActions, {}, hook_not_built, nullptr},
    /* 22 */ {"appointments", kAppointmentsActions, kAppointmentsReports, hook_not_built, nullptr},
    /* 23 */ {"planning", kPlanningActions, kPlanningReports, planning_derive_on_commit, nullptr},
    /* 24 */ {"field_service", kFieldServiceActions, kFieldServiceReports, hook_not_built, nullptr},
    /* 25 */ {"repair", kRepairActions, kRepairReports, hook_not_built, nullptr},
    /* 26 */ {"maintenance", kMaintenanceActions, kMaintenanceReports, hook_not_built, nullptr},
    /* 27 */ {"agency", kAgencyActions, kAgencyReports, nullptr, nullptr},
    /* 28 */ {"rental", kRentalActions, kRentalReports, hook_not_built, nullptr},
    /* 29 */ {"subscriptions", kSubscriptionsActions, kSubscriptionsReports, hook_not_built, nullptr},
    /* 30 */ {"hosted_services", kHostedServicesActions, {}, nullptr, nullptr},
    /* 31 */ {"projects", {}, kProjectsReports, hook_not_built, nullptr},
    /* 32 */ {"contracting", kContractingActions, {}, hook_not_built, nullptr},
    /* 33 */ {"settlement", kSettlementActions, kSettlementReports, hook_not_built, nullptr},
    /* 34 */ {"property", kPropertyActions, {}, hook_not_built, nullptr},
    /* 35 */ {"claims", kClaimsActions, kClaimsReports, hook_not_built, nullptr},
    /* 36 */ {"taxi", kTaxiActions, {}, hook_not_built, nullptr},
    /* 37 */ {"car_hire", kCarHireActions, {}, nullptr, nullptr},
    /* 38 */ {"staffing", kStaffingActions, {}, staffing_derive_on_commit, nullptr},
    /* 39 */ {"construction", {}, kConstructionReports, nullptr, nullptr},
    /* 40 */ {"alarms", kAlarmsActions, {}, hook_not_built, nullptr},
    /* 41 */ {"transport", kTransportActions, kTransportReports, hook_not_built, nullptr},
    /* 42 */ {"crm", kCrmActions, kCrmReports, hook_not_built, nullptr},
    /* 43 */ {"mailings", kMailingsActions, kMailingsReports, hook_not_built, nullptr},
    /* 44 */ {"helpdesk", kHelpdeskActions, kHelpdeskReports, hook_not_built, nullptr},
    /* 45 */ {"questionnaires", kQuestionnairesActions, kQuestionnairesReports, hook_not_built, nullptr},
    /* 46 */ {"dossier", kDossierActions, kDossierReports, hook_not_built, nullptr},
    /* 47 */ {"membership", kMembershipActions, kMembershipReports, hook_not_built, nullptr},
    /* 48 */ {"events", kEventsActions, kEventsReports, hook_not_built, nullptr},
    /* 49 */ {"admission", kAdmissionActions, kAdmissionReports, hook_not_built, nullptr},
    /* 50 */ {"lending", kLendingActions, {}, hook_not_built, nullptr},
    /* 51 */ {"food_safety", kFoodSafetyActions, kFoodSafetyReports, hook_not_built, nullptr},
    /* 52 */ {"municipal", {}, {}, hook_not_built, nullptr},
    /* 53 */ {"dental", {}, kDentalReports, hook_not_built, nullptr},
    /* 54 */ {"gp", kGpActions, kGpReports, hook_not_built, nullptr},
    /* 55 */ {"nonprofit", {}, kNonprofitReports, hook_not_built, nullptr},
    /* 56 */ {"owners_association", kOwnersAssociationActions, kOwnersAssociationReports, hook_not_built, nullptr},
    /* 57 */ {"lodging", {}, kLodgingReports, hook_not_built, nullptr},
    /* 58 */ {"stage", {}, kStageReports, nullptr, nullptr},
    /* 59 */ {"orders", kOrdersActions, kOrdersReports, orders_derive_on_commit, nullptr},
    /* 60 */ {"manufacturing", kManufacturingActions, kManufacturingReports, hook_not_built, nullptr},
    /* 61 */ {"pos", kPosActions, kPosReports, pos_derive_on_commit, nullptr},
    /* 62 */ {"vouchers", kVouchersActions, kVouchersReports, vouchers_derive_on_commit, nullptr},
    /* 63 */ {"consignment", kConsignmentActions, {}, hook_not_built, nullptr},
    /* 64 */ {"secondhand", kSecondhandActions, kSecondhandReports, hook_not_built, nullptr},
    /* 65 */ {"excise", kExciseActions, {}, hook_not_built, nullptr},
    /* 66 */ {"payments", kPaymentsActions, kPaymentsReports, update_settlement_totals, nullptr},
    /* 67 */ {"parcels", {}, kParcelsReports, hook_not_built, nullptr},
    /* 68 */ {"trace", {}, kTraceReports, nullptr, nullptr},
    /* 69 */ {"bakery", kBakeryActions, kBakeryReports, nullptr, nullptr},
    /* 70 */ {"fuel_station", kFuelStationActions, {}, fuel_station_derive_on_commit, nullptr},
    /* 71 */ {"valuation", {}, kValuationReports, valuation_derive_on_commit, nullptr},
    /* 72 */ {"pawnshop", kPawnshopActions, kPawnshopReports, hook_not_built, nullptr},
    /* 73 */ {"wholesale", kWholesaleActions, kWholesaleReports, hook_not_built, nullptr},
    /* 74 */ {"importer", kImporterActions, kImporterReports, hook_not_built, nullptr},
    /* 75 */ {"calculation", kCalculationActions, kCalculationReports, hook_not_built, nullptr},
    /* 76 */ {"farm", kFarmActions, kFarmReports, nullptr, nullptr},
    /* 77 */ {"stock", kStockActions, kStockReports, stock_derive_on_commit, nullptr},
}};

namespace {

// One search for both kinds of entry. The member pointer says which list of a module to walk, and
// the entry type is deduced from it: `&Module::actions` gives ActionEntry, `&Module::reports`
// gives ReportEntry.
template <class Entry>
std::optional<FoundEntry<Entry>> find_entry(std::span<const Module> modules, std::string_view name,
                                            std::span<const Entry> Module::*list) {
  for (std::size_t i = 0; i < modules.size(); ++i) {
    for (const Entry& entry : modules[i].*list) {
      // The first match wins. The index counts within the span passed in, so it is an index into
      // MODULES only when the caller passes MODULES from its start. The pointer leads into the
      // module's own table and is valid as long as that table is.
      if (entry.name == name) return FoundEntry<Entry>{i, &entry};
    }
  }
  return std::nullopt;
}

}  // namespace

// An entry found here may still have a null handler: a result means that the name is known, not
// that it can be run.
std::optional<FoundEntry<ActionEntry>> find_action_entry(std::span<const Module> modules, std::string_view name) {
  return find_entry(modules, name, &Module::actions);
}

std::optional<FoundEntry<ReportEntry>> find_report_entry(std::span<const Module> modules, std::string_view name) {
  return find_entry(modules, name, &Module::reports);
}

ActionHandler find_action_handler(std::span<const Module> modules, std::string_view name) {
  auto found = find_action_entry(modules, name);
  // Null has two causes, no entry of that name or an entry without a handler, and this result does
  // not say which.
  return found ? found->entry->handler : nullptr;
}

ReportHandler find_report_handler(std::span<const Module> modules, std::string_view name) {
  auto found = find_report_entry(modules, name);
  // Testing `found` first matters, since an unknown name gives an empty optional with no entry to
  // read. For `valuation_report` in MODULES this gives the function of that name; for `trace` it
  // gives null, from the entry itself.
  return found ? found->entry->handler : nullptr;
}

}  // namespace tarnivel
