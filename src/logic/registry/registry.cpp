// The registry of business modules: one constant table, the same for every product.
//
// A module's hooks do nothing when the release lacks its tables; an action of the release
// that no entry names answers as a name without a handler.
#include "logic/registry/registry.h"

#include "logic/assets/assets.h"
#include "logic/banking/banking.h"
#include "logic/care/care.h"
#include "logic/documents/documents.h"
#include "logic/events/events.h"
#include "logic/fleet/fleet.h"
#include "logic/ledger/ledger.h"
#include "logic/marketing/marketing.h"
#include "logic/payroll/payroll.h"
#include "logic/pos/pos.h"
#include "logic/projects/projects.h"
#include "logic/property/property.h"
#include "logic/reports/reports.h"
#include "logic/staff/staff.h"
#include "logic/stock/stock.h"
#include "logic/trade/trade.h"
#include "logic/transport/transport.h"

namespace tarnivel {
namespace {

// Maps the names of actions and reports to the functions that serve them, and ties business
// modules to their commit hooks. Small constant arrays hold a module's action entries, its report
// entries and the tables its hooks react to; the rows of MODULES join them by position. A name
// lookup walks the rows from index 0 and takes the first equal name, with actions and reports in
// separate lists. At commit the first hooks run in row order, then the second hooks in the same
// order. The arrays are constant and last as long as the program, so rows can refer to them from
// any thread.
constexpr ActionEntry kBankActions[] = {
    {"import_statement", import_statement},
};
// These short names are claimed for the whole registry, not just for documents. Module 1 is
// searched before modules 2 to 77, so a second "convert" or "generate" in a later module would
// compile, yet find_action_entry would still return this one. Longer names such as
// generate_obligations and generate_requests do not clash, because the whole name has to match.
constexpr ActionEntry kDocumentsActions[] = {
    {"convert", convert},
    {"credit", credit},
    {"remind", remind},
    {"generate", generate},
};
// The period actions stand here although the periods module (index 2) has the guard on the period
// table. Its action list is empty, so a search for close_period passes index 2 and ends at index 3
// with this entry.
constexpr ActionEntry kLedgerActions[] = {
    {"reverse", reverse},
    {"close_period", close_period},
    {"reopen_period", reopen_period},
    {"close_year", close_year},
};
// The array length is deduced from the rows, so a new report takes one more row here and no count
// to change. kModuleCount counts modules, not entries.
constexpr ReportEntry kReportsReports[] = {
    {"vat_return", vat_return},
    {"ledger_card", ledger_card},
    {"aging", aging},
};
constexpr ReportEntry kStatementsReports[] = {
    {"trial_balance", trial_balance},
    {"balance_sheet", balance_sheet},
    {"profit_loss", profit_loss},
};
// A single entry still needs an array, since a module row takes lists. A module with no actions or
// no reports has no array at all and writes {} in its row, for C++ does not allow an array of
// length zero.
constexpr ActionEntry kXafActions[] = {
    {"export_xaf", export_xaf},
};
// activate_asset is found at index 7, ahead of the plain activate of subscriptions at index 29.
// The two do not hide each other: a request for activate compares unequal here and the search goes
// on.
constexpr ActionEntry kFixedAssetsActions[] = {
    {"activate_asset", activate_asset},
    {"revalue", revalue},
    {"split_asset", split_asset},
    {"depreciate", depreciate},
};
constexpr ReportEntry kFixedAssetsReports[] = {
    {"asset_register", asset_register},
    {"depreciation_schedule", depreciation_schedule},
    {"investment_deduction", investment_deduction},
    {"fiscal_versus_commercial", fiscal_versus_commercial},
};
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
// The rows may read like the steps of a payroll run, but the table sets no order of calls. A
// lookup of pay_run succeeds whether or not approve_run was called before, so a rule about the
// order has to be kept by the handlers or the hooks.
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
// The names that begin with pay are separate entries: pay_run in payroll, pay_expenses and
// pay_advance here, pay_fine in lending and the bare pay in pos. A request for pay matches none of
// the longer ones and is served at index 61.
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
constexpr ReportEntry kHrReports[] = {
    {"absence_rate", absence_rate},
    {"reintegration_due", reintegration_due},
    {"headcount", headcount},
    {"skills_matrix", skills_matrix},
};
// The handlers are named without a module prefix and are looked up as functions of the one
// namespace tarnivel. The rd in these names keeps them distinct both as functions and as registry
// names, so a new action here needs a name that is free on both counts.
constexpr ActionEntry kRdCreditActions[] = {
    {"submit_rd_application", submit_rd_application},
    {"grant_rd_application", grant_rd_application},
    {"compile_rd_realisation", compile_rd_realisation},
    {"submit_rd_realisation", submit_rd_realisation},
    {"apply_rd_reduction", apply_rd_reduction},
};
constexpr ReportEntry kRdCreditReports[] = {
    {"rd_summary", rd_summary},
    {"rd_hours_behind", rd_hours_behind},
    {"innovation_box", innovation_box},
};
constexpr ActionEntry kChildcareActions[] = {
    {"make_childcare_statements", make_childcare_statements},
};
// occupancy_over_time does not answer a request for occupancy. That search compares whole names,
// passes this list at index 13 and ends at the appointments list, index 22.
constexpr ReportEntry kChildcareReports[] = {
    {"ratio", ratio},
    {"occupancy_over_time", occupancy_over_time},
};
// Row 14 has reports but no actions, so it passes {} in the place of the action list. That {} has
// to stay, for the fields of a row are told apart by position.
constexpr ReportEntry kOccupationalHealthReports[] = {
    {"poortwachter_due", poortwachter_due},
};
constexpr ActionEntry kFinancialGuardianActions[] = {
    {"submit_accountability", submit_accountability},
    {"approve_accountability", approve_accountability},
};
constexpr ReportEntry kFinancialGuardianReports[] = {
    {"accountability_statement", accountability_statement},
};
constexpr ActionEntry kCertificatesActions[] = {
    {"issue_certificate", issue_certificate},
};
// invoice_parties is both the name of module 17 and the name of its one action. The lookups
// compare entry names, so renaming the module would leave the action reachable, while renaming the
// entry would not.
constexpr ActionEntry kInvoicePartiesActions[] = {
    {"invoice_parties", invoice_parties},
};
constexpr ReportEntry kStylistRevenueReports[] = {
    {"revenue_per_stylist", revenue_per_stylist},
};
constexpr ActionEntry kTattooActions[] = {
    {"invoice_deposit", invoice_deposit},
};
constexpr ActionEntry kAccountancyActions[] = {
    {"generate_obligations", generate_obligations},
};
constexpr ActionEntry kPoliciesActions[] = {
    {"renew_policy", renew_policy},
};
// cancel_appointment, like cancel_transfer in stock and cancel_production in manufacturing, names
// its object. A bare cancel here would be found at index 22 and would hide the same name in a
// later module.
constexpr ActionEntry kAppointmentsActions[] = {
    {"reschedule", reschedule},
    {"cancel_appointment", cancel_appointment},
};
constexpr ReportEntry kAppointmentsReports[] = {
    {"occupancy", occupancy},
    {"no_shows", no_shows},
};
// An unqualified clock is looked up in tarnivel before the global namespace, so it means the
// module's handler and not the C library function clock().
constexpr ActionEntry kPlanningActions[] = {
    {"copy_roster", copy_roster},
    {"check_out", check_out},
    {"clock", clock},
};
constexpr ReportEntry kPlanningReports[] = {
    {"planned_versus_contract", planned_versus_contract},
    {"working_time_register", working_time_register},
};
constexpr ActionEntry kFieldServiceActions[] = {
    {"sign_off", sign_off},
    {"plan_contract_visits", plan_contract_visits},
    {"start_job", start_job},
    {"complete_job", complete_job},
    {"invoice_job", invoice_job},
};
constexpr ReportEntry kFieldServiceReports[] = {
    {"job_sheet", job_sheet},
    {"job_margin", job_margin},
    {"contract_visits_due", contract_visits_due},
};
constexpr ActionEntry kRepairActions[] = {
    {"quote_repair", quote_repair},
    {"finish_repair", finish_repair},
    {"invoice_repair", invoice_repair},
};
constexpr ReportEntry kRepairReports[] = {
    {"repair_card", repair_card},
    {"repair_margin", repair_margin},
};
constexpr ActionEntry kMaintenanceActions[] = {
    {"generate_requests", generate_requests},
    {"start_request", start_request},
    {"finish_request", finish_request},
};
constexpr ReportEntry kMaintenanceReports[] = {
    {"maintenance_calendar", maintenance_calendar},
    {"long_term_plan", long_term_plan},
};
// Row 27 has no hooks, so what these actions change is followed up at commit by other modules, as
// far as their hooks react to the tables touched. A rule that must hold for agency rows at commit
// would need a hook and a table list of its own.
constexpr ActionEntry kAgencyActions[] = {
    {"settle_bundle", settle_bundle},
    {"prepare_invoices", prepare_invoices},
};
constexpr ReportEntry kAgencyReports[] = {
    {"budget", budget},
};
constexpr ActionEntry kRentalActions[] = {
    {"extend_rental", extend_rental},
    {"invoice_rental", invoice_rental},
    {"start_rental", start_rental},
    {"return_rental", return_rental},
    {"return_deposit", return_deposit},
    {"withhold_deposit", withhold_deposit},
};
constexpr ReportEntry kRentalReports[] = {
    {"availability", availability},
    {"rental_revenue", rental_revenue},
};
// The bare activate belongs to this module, and the two ways to cancel are two names with two
// handlers. Whoever calls them has to choose between cancel_now and cancel_at_term; the registry
// knows no default and a request for cancel finds no entry.
constexpr ActionEntry kSubscriptionsActions[] = {
    {"invoice_subscription", invoice_subscription},
    {"generate_subscription_invoices", generate_subscription_invoices},
    {"change_plan", change_plan},
    {"activate", activate},
    {"cancel_now", cancel_now},
    {"cancel_at_term", cancel_at_term},
    {"reactivate", reactivate},
};
constexpr ReportEntry kSubscriptionsReports[] = {
    {"recurring_revenue", recurring_revenue},
    {"churn", churn},
    {"deferred_revenue", deferred_revenue},
};
constexpr ActionEntry kHostedServicesActions[] = {
    {"renew_service", renew_service},
};
constexpr ReportEntry kProjectsReports[] = {
    {"urencriterium", urencriterium},
};
constexpr ActionEntry kContractingActions[] = {
    {"invoice_instalment", invoice_instalment},
    {"deliver_phase", deliver_phase},
    {"accept_phase", accept_phase},
    {"reject_delivery", reject_delivery},
    {"quote_change", quote_change},
    {"approve_change", approve_change},
    {"invoice_change", invoice_change},
};
// Four modules use the word settlement or settle in their action names: agency, consignment and
// payments besides this one. The full names differ, for example settle_bundle, settle_consignment
// and book_settlement, so the search order among them does not matter.
constexpr ActionEntry kSettlementActions[] = {
    {"fill_settlement", fill_settlement},
    {"divide_settlement", divide_settlement},
    {"send_settlement", send_settlement},
    {"reopen_settlement", reopen_settlement},
};
constexpr ReportEntry kSettlementReports[] = {
    {"settlement_statement", settlement_statement},
};
// The word lease in the two deposit names matters. Rental, at index 28, registers withhold_deposit
// and is searched before property at index 34, so an entry withhold_deposit in this list would not
// be reached.
constexpr ActionEntry kPropertyActions[] = {
    {"start_lease", start_lease},
    {"give_notice", give_notice},
    {"end_lease", end_lease},
    {"index_rent", index_rent},
    {"release_lease_deposit", release_lease_deposit},
    {"withhold_lease_deposit", withhold_lease_deposit},
};
// process_returns differs by one letter from process_return in orders. With exact matching a
// request for process_return fails here at index 35 and goes on to index 59, so neither name can
// be shortened or lengthened without changing who answers.
constexpr ActionEntry kClaimsActions[] = {
    {"process_returns", process_returns},
    {"submit_claim", submit_claim},
    {"reject_claim", reject_claim},
    {"resubmit_claim", resubmit_claim},
};
constexpr ReportEntry kClaimsReports[] = {
    {"claims_overview", claims_overview},
};
constexpr ActionEntry kTaxiActions[] = {
    {"import_bct", import_bct},
    {"invoice_ride", invoice_ride},
};
constexpr ActionEntry kCarHireActions[] = {
    {"reinvoice", reinvoice},
    {"end_ride", end_ride},
};
constexpr ActionEntry kStaffingActions[] = {
    {"prepare_weekly_invoices", prepare_weekly_invoices},
    {"start_placement", start_placement},
};
// The Dutch names are part of what callers send and are compared byte for byte. Translating one in
// this table would make lookups of the old name come back empty.
constexpr ReportEntry kConstructionReports[] = {
    {"mandagenstaat", mandagenstaat},
    {"nacalculatie", nacalculatie},
};
constexpr ActionEntry kAlarmsActions[] = {
    {"dispatch_alarm", dispatch_alarm},
    {"arrive_at_alarm", arrive_at_alarm},
    {"close_alarm", close_alarm},
};
constexpr ActionEntry kTransportActions[] = {
    {"print_consignment_note", print_consignment_note},
};
constexpr ReportEntry kTransportReports[] = {
    {"driving_time_breaches", driving_time_breaches},
};
// merge is a general word claimed at index 42. A merge action for some other kind of record needs
// a longer name: in a later module it would be hidden by this entry, and in an earlier one it
// would take this entry's place.
constexpr ActionEntry kCrmActions[] = {
    {"make_quote", make_quote},
    {"move_stage", move_stage},
    {"merge", merge},
};
constexpr ReportEntry kCrmReports[] = {
    {"forecast", forecast},
    {"won_lost", won_lost},
    {"campaign_result", campaign_result},
};
constexpr ActionEntry kMailingsActions[] = {
    {"duplicate_mailing", duplicate_mailing},
    {"unsubscribe", unsubscribe},
    {"resubscribe", resubscribe},
    {"import_subscribers", import_subscribers},
};
constexpr ReportEntry kMailingsReports[] = {
    {"mailing_statistics", mailing_statistics},
    {"list_growth", list_growth},
};
constexpr ActionEntry kHelpdeskActions[] = {
    {"escalate", escalate},
    {"reply", reply},
};
constexpr ReportEntry kHelpdeskReports[] = {
    {"sla_breaches", sla_breaches},
    {"response_times", response_times},
};
constexpr ActionEntry kQuestionnairesActions[] = {
    {"duplicate_questionnaire", duplicate_questionnaire},
};
constexpr ReportEntry kQuestionnairesReports[] = {
    {"scores_over_time", scores_over_time},
    {"questionnaire_results", questionnaire_results},
};
// Row 46 builds its table list with reacting_to_descendants, where the other rows with hooks call
// reacting_to. The two are separate functions, so keep the call as it is when the row is edited or
// copied from a neighbour.
constexpr ActionEntry kDossierActions[] = {
    {"give_copy", give_copy},
    {"destroy_dossier", destroy_dossier},
};
constexpr ReportEntry kDossierReports[] = {
    {"dossier_timeline", dossier_timeline},
    {"measurement_course", measurement_course},
    {"retention_due", retention_due},
};
// The bare renew is the membership action. Policies and hosted_services, both searched earlier,
// register renew_policy and renew_service, which do not match it, so the search gets as far as
// index 47.
constexpr ActionEntry kMembershipActions[] = {
    {"renew", renew},
    {"invoice_contributions", invoice_contributions},
    {"collect", collect},
    {"send_collection", send_collection},
    {"process_collection", process_collection},
};
constexpr ReportEntry kMembershipReports[] = {
    {"member_list", member_list},
    {"member_card", member_card},
    {"members_in_out", members_in_out},
};
constexpr ActionEntry kEventsActions[] = {
    {"duplicate_event", duplicate_event},
};
constexpr ReportEntry kEventsReports[] = {
    {"attendee_list", attendee_list},
    {"event_result", event_result},
};
constexpr ActionEntry kAdmissionActions[] = {
    {"scan", scan},
};
constexpr ReportEntry kAdmissionReports[] = {
    {"visitors_per_day", visitors_per_day},
};
// lend and return_loan concern this module alone as far as lookup goes; return_rental in rental
// and process_return in orders are other names. Since lending has no report list, row 50 has {}
// between its actions and its hook.
constexpr ActionEntry kLendingActions[] = {
    {"lend", lend},
    {"return_loan", return_loan},
    {"extend_loan", extend_loan},
    {"loan_lost", loan_lost},
    {"pay_fine", pay_fine},
};
constexpr ActionEntry kFoodSafetyActions[] = {
    {"temperature_round", temperature_round},
    {"complete_cleaning", complete_cleaning},
};
constexpr ReportEntry kFoodSafetyReports[] = {
    {"allergen_card", allergen_card},
};
constexpr ReportEntry kDentalReports[] = {
    {"recall_due", recall_due},
    {"dental_chart", dental_chart},
};
constexpr ActionEntry kGpActions[] = {
    {"repeat_prescription", repeat_prescription},
    {"import_surcharge_postcodes", import_surcharge_postcodes},
    {"import_g_standard", import_g_standard},
};
constexpr ReportEntry kGpReports[] = {
    {"medication_overview", medication_overview},
};
// The nonprofit module has a report and a first hook but no actions, so row 55 starts its lists
// with {}. Its hook still runs in the commit pass, because hooks do not depend on a module having
// actions.
constexpr ReportEntry kNonprofitReports[] = {
    {"anbi_publication", anbi_publication},
};
constexpr ActionEntry kOwnersAssociationActions[] = {
    {"apportion", apportion},
};
constexpr ReportEntry kOwnersAssociationReports[] = {
    {"transfer_statement", transfer_statement},
    {"budget_vs_actual", budget_vs_actual},
    {"reserve_fund", reserve_fund},
};
constexpr ReportEntry kLodgingReports[] = {
    {"tourist_tax", tourist_tax},
};
constexpr ReportEntry kStageReports[] = {
    {"edition_cash_flow", edition_cash_flow},
    {"performance_settlement", performance_settlement},
};
// confirm_order and send_order lead to the same function, so a change to send_order changes what
// both names do. To make them differ, give confirm_order a handler of its own; removing either row
// would leave callers of that name without a handler.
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
constexpr ActionEntry kManufacturingActions[] = {
    {"confirm_production", confirm_production},
    {"plan_work", plan_work},
    {"start_production", start_production},
    {"start_work", start_work},
    {"finish_work", finish_work},
    {"produce", produce},
    {"close_production", close_production},
    {"cancel_production", cancel_production},
    {"unbuild_order", unbuild_order},
    {"process_unbuild", process_unbuild},
};
constexpr ReportEntry kManufacturingReports[] = {
    {"bom_cost", bom_cost},
    {"work_centre_load", work_centre_load},
    {"production_cost", production_cost},
};
// invoice_order and post_order are served by pos at index 61, although orders at index 59 is
// searched first, because the orders list has no such entries. Adding invoice_order to orders
// would take the name away from pos with no compile error.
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
// issue and redeem are the voucher actions. issue_certificate at index 16 comes earlier and
// redeem_loan at index 72 later, but neither equals the shorter name, so their position has no
// effect on it.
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
    {"settle_consignment", settle_consignment},
};
constexpr ActionEntry kSecondhandActions[] = {
    {"register_purchase", register_purchase},
    {"sell_article", sell_article},
    {"scrap_article", scrap_article},
};
constexpr ReportEntry kSecondhandReports[] = {
    {"purchase_register", purchase_register},
    {"margin_vat", margin_vat},
};
constexpr ActionEntry kExciseActions[] = {
    {"prepare_excise_return", prepare_excise_return},
    {"file_excise_return", file_excise_return},
};
// refund_payment is kept apart from the refund of pos, which comes first at index 61. If this
// entry were called refund as well, a request for it would stop at pos and not reach payments at
// index 66.
constexpr ActionEntry kPaymentsActions[] = {
    {"refund_payment", refund_payment},
    {"book_settlement", book_settlement},
};
constexpr ReportEntry kPaymentsReports[] = {
    {"settlement_report", settlement_report},
    {"payments_per_method", payments_per_method},
};
constexpr ReportEntry kParcelsReports[] = {
    {"yield_per_crop", yield_per_crop},
};
// trace and trace_lot are two names for one function, while trace_carcass has its own. A search
// for trace_lot finds no match in modules 0 to 67, skips the first row here and returns module 68
// with the second row, whose handler is trace.
constexpr ReportEntry kTraceReports[] = {
    {"trace", trace},
    {"trace_lot", trace},
    {"trace_carcass", trace_carcass},
};
constexpr ActionEntry kBakeryActions[] = {
    {"plan_baking", plan_baking},
};
constexpr ReportEntry kBakeryReports[] = {
    {"bake_list", bake_list},
};
constexpr ActionEntry kFuelStationActions[] = {
    {"read_pumps", read_pumps},
};
constexpr ReportEntry kValuationReports[] = {
    {"valuation_report", valuation_report},
};
// extend_pawn_loan must not be shortened to extend_loan. Lending holds that name at index 50 and
// would answer before the pawnshop at index 72 is searched.
constexpr ActionEntry kPawnshopActions[] = {
    {"extend_pawn_loan", extend_pawn_loan},
    {"redeem_loan", redeem_loan},
    {"forfeit_loan", forfeit_loan},
    {"sell_pledge", sell_pledge},
};
constexpr ReportEntry kPawnshopReports[] = {
    {"pawn_register", pawn_register},
};
constexpr ActionEntry kWholesaleActions[] = {
    {"plan_runs", plan_runs},
    {"finish_run", finish_run},
};
constexpr ReportEntry kWholesaleReports[] = {
    {"credit_exposure", credit_exposure},
    {"loading_list", loading_list},
};
constexpr ActionEntry kImporterActions[] = {
    {"apply_landed_cost", apply_landed_cost},
};
constexpr ReportEntry kImporterReports[] = {
    {"icp_return", icp_return},
};
constexpr ActionEntry kCalculationActions[] = {
    {"pre_calculate", pre_calculate},
    {"post_calculate", post_calculate},
};
// The name a caller sends and the name of the function need not be equal: a request for the report
// calculation runs calculation_report. Search for both spellings before renaming either.
constexpr ReportEntry kCalculationReports[] = {
    {"calculation", calculation_report},
};
constexpr ActionEntry kFarmActions[] = {
    {"fill_declaration", fill_declaration},
};
constexpr ReportEntry kFarmReports[] = {
    {"phosphate_balance", phosphate_balance},
    {"manure_balance", manure_balance},
    {"quota_uptake", quota_uptake},
};
// Stock is the last module, so general names such as reserve, adjust, scrap and replenish are
// found here because none of modules 0 to 76 registers them. An action of the same name added to
// an earlier module would take over the name without an error.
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

// The tables each module's hooks react to (HookTables): those whose touched rows they
// read. A table they only look rows up in (settings, products, VAT codes, relations) is
// left out, for a change of it alone leaves them nothing to do.
constexpr std::string_view kDossierHookTables[] = {"dossier"};
// Bank is index 0, so its first hook opens the commit pass. Rows it writes are in place when the
// documents hook, next in line at index 1 and reacting to payment among others, gets its turn.
constexpr std::string_view kBankHookTables[] = {"bank_line"};
// sales_document stands in seven of these lists: here and in those of subscriptions, membership,
// orders, consignment, secondhand and wholesale. One changed invoice can therefore concern seven
// modules, and documents, at index 1, runs its first hook before the other six.
constexpr std::string_view kDocumentsHookTables[] = {
    "sales_document", "sales_line", "purchase_document", "purchase_line", "payment"};
// Periods has no first hook, so this list serves its second hook alone. By the time that guard
// runs, the first hooks of modules 3 to 77 are done, and entry or ledger_line rows they wrote are
// already there to be checked. As a first hook it would run at index 2, ahead of them all.
constexpr std::string_view kPeriodsHookTables[] = {"fiscal_year", "period", "entry", "ledger_line"};
// settings is named here and in no other list: for the ledger a touched settings row is itself a
// reason to act, not just a place to look values up. The one list covers both the derive and the
// guard hook, so a table may be dropped when neither of them reads its changed rows.
constexpr std::string_view kLedgerHookTables[] = {"ledger_account", "entry", "ledger_line", "settings"};
constexpr std::string_view kFixedAssetsHookTables[] = {"asset", "depreciation", "asset_revaluation"};
constexpr std::string_view kFleetHookTables[] = {"odometer_reading", "vehicle_contract", "vehicle_service"};
// Payroll has both kinds of hook and they share this list. Its derive hook runs at index 9 in the
// first round, its guard in the second round after stock at index 77, so the guard meets the rows
// as the derive hooks left them.
constexpr std::string_view kPayrollHookTables[] = {"payroll_run", "payroll_period", "payslip", "payslip_line"};
constexpr std::string_view kExpensesHookTables[] = {"expense_report", "expense", "advance"};
constexpr std::string_view kHrHookTables[] = {"absence_case", "applicant", "vacancy"};
constexpr std::string_view kRdCreditHookTables[] = {"rd_realisation"};
// placement is also in the staffing list, so a changed placement row concerns both modules,
// childcare at index 13 before staffing at index 38. A change to the columns of that table has to
// be checked against both hooks.
constexpr std::string_view kChildcareHookTables[] = {"placement"};
constexpr std::string_view kPoliciesHookTables[] = {"policy", "damage_claim"};
constexpr std::string_view kAppointmentsHookTables[] = {"appointment"};
constexpr std::string_view kPlanningHookTables[] = {"shift", "attendance"};
constexpr std::string_view kFieldServiceHookTables[] = {"job", "service_contract", "job_line", "checklist_item"};
constexpr std::string_view kRepairHookTables[] = {"repair_order", "repair_part"};
constexpr std::string_view kMaintenanceHookTables[] = {"maintenance_request", "maintenance_plan"};
constexpr std::string_view kRentalHookTables[] = {"rental_order", "rental_line", "rental_downtime"};
// Besides its own tables the module reacts to sales_document, so a change to an invoice alone,
// with no subscription row touched, is enough to concern it. Documents has then already run its
// first hook, 28 places earlier.
constexpr std::string_view kSubscriptionsHookTables[] = {
    "subscription", "subscription_line", "subscription_invoice", "sales_document"};
// entry is shared with periods and ledger. The ledger's first hook at index 3 comes before that of
// projects at index 31, so entry rows it writes are there in time; rows written by the first hooks
// of modules 32 to 77 come after the projects hook has run in that pass.
constexpr std::string_view kProjectsHookTables[] = {"entry", "hour"};
constexpr std::string_view kContractingHookTables[] = {"change_request", "instalment"};
// The table called plain settlement is in the payments list. This module, though named settlement,
// reacts to period_settlement, and mixing up the two would tie the hook to the wrong rows.
constexpr std::string_view kSettlementHookTables[] = {"period_settlement", "settlement_line", "settlement_party"};
constexpr std::string_view kPropertyHookTables[] = {"lease"};
constexpr std::string_view kClaimsHookTables[] = {"claim", "claim_line"};
constexpr std::string_view kTaxiHookTables[] = {"ride"};
constexpr std::string_view kStaffingHookTables[] = {"placement", "placement_hour"};
constexpr std::string_view kAlarmsHookTables[] = {"alarm"};
constexpr std::string_view kTransportHookTables[] = {"transport_order"};
constexpr std::string_view kCrmHookTables[] = {"opportunity", "activity"};
constexpr std::string_view kMailingsHookTables[] = {"blacklist", "list_subscription", "mailing", "mailing_trace"};
constexpr std::string_view kHelpdeskHookTables[] = {"ticket", "ticket_message"};
constexpr std::string_view kQuestionnairesHookTables[] = {"response", "answer"};
constexpr std::string_view kMembershipHookTables[] = {"membership", "collection_item", "sales_document"};
constexpr std::string_view kEventsHookTables[] = {"event_type", "event", "ticket_type", "registration"};
constexpr std::string_view kAdmissionHookTables[] = {"admission_ticket", "admission_pass", "admission_slot"};
constexpr std::string_view kLendingHookTables[] = {"loan", "lending_reservation"};
constexpr std::string_view kFoodSafetyHookTables[] = {"food_safety_temperature"};
// The hook is all this module brings: row 52 has neither actions nor reports. Lookups by name pass
// over it, and the commit pass is where it does its work.
constexpr std::string_view kMunicipalHookTables[] = {
    "municipal_assignment", "wlz_assignment", "municipal_claim", "municipal_claim_line"};
constexpr std::string_view kDentalHookTables[] = {"treatment_plan", "treatment_plan_line"};
constexpr std::string_view kGpHookTables[] = {"prescription"};
constexpr std::string_view kNonprofitHookTables[] = {"offering", "gift"};
// budget is a table here and a report in agency. Table names are not part of the name search, so
// the two can be the same word without one hiding the other.
constexpr std::string_view kOwnersAssociationHookTables[] = {"budget", "budget_line"};
constexpr std::string_view kLodgingHookTables[] = {"reservation", "stay_guest"};
// Orders reacts to stock_move, which is also in the list of stock. Orders runs at index 59 and
// stock at index 77, so stock_move rows written by an action are there for both, but those written
// by the first hook of stock come after the orders hook has had its turn in that pass.
constexpr std::string_view kOrdersHookTables[] = {
    "purchase_order", "return", "blanket_order", "purchase_order_line", "stock_move", "sales_document"};
constexpr std::string_view kManufacturingHookTables[] = {"production_order", "unbuild", "work_log", "bom_byproduct"};
constexpr std::string_view kPosHookTables[] = {"till_session", "till_order", "till_line", "till_payment"};
constexpr std::string_view kVouchersHookTables[] = {"voucher", "voucher_use", "sales_line"};
// Sales reach this module from two sides, through till_order and through sales_document. Both
// owners come first, documents at index 1 and pos at index 61, so the consignment hook at index 63
// sees the rows after their first hooks have worked on them.
constexpr std::string_view kConsignmentHookTables[] = {
    "consignment", "consignment_item", "till_order", "sales_document"};
// period is shared with the periods module, so a changed period row concerns secondhand even when
// no purchase or invoice was touched. Periods itself acts on it later, in the round of second
// hooks.
constexpr std::string_view kSecondhandHookTables[] = {"secondhand_purchase", "sales_document", "period"};
constexpr std::string_view kExciseHookTables[] = {"excise_return", "excise_return_line"};
constexpr std::string_view kPaymentsHookTables[] = {"settlement", "online_payment", "payment_refund", "chargeback"};
constexpr std::string_view kParcelsHookTables[] = {"parcel_crop", "parcel_operation"};
constexpr std::string_view kFuelStationHookTables[] = {"pump_reading", "tank_reading"};
constexpr std::string_view kValuationHookTables[] = {"valuation"};
constexpr std::string_view kPawnshopHookTables[] = {"pawn_loan"};
// The one table here is shared with six other modules. Moving wholesale up from index 73 could put
// its hook ahead of theirs and change which of their results it sees.
constexpr std::string_view kWholesaleHookTables[] = {"sales_document"};
constexpr std::string_view kImporterHookTables[] = {"import_shipment", "customs_line", "landed_cost"};
constexpr std::string_view kCalculationHookTables[] = {"calculation_line"};
// Stock closes the round of first hooks. The pass then goes back to the top for the second hooks,
// which six modules have: documents (1), periods (2), ledger (3), fixed_assets (7), payroll (9)
// and expenses (10). A first hook placed below stock would still run before those six.
constexpr std::string_view kStockHookTables[] = {"stock_transfer", "stock_count", "stock_count_line", "stock_move"};

}  // namespace

// A row gives by position the module name, actions, reports, first hook, second hook and hook
// tables; {} is an empty list, nullptr a hook the module lacks, and rows without hooks leave out
// the tables. The double braces are those of std::array and the array inside it. Too many rows
// fail to compile, but too few can pass, with the places left over filled by empty initialisation,
// so change kModuleCount together with the rows. The index comments are kept by hand. Where a row
// is inserted decides its turn in both the name search and the hook order.
const std::array<Module, kModuleCount> MODULES = {{
    /*  0 */ {"bank", kBankActions, {}, add_bank_line_payments, nullptr, reacting_to(kBankHookTables)},
    /*  1 */ {"documents", kDocumentsActions, {}, post_documents_and_payments, refuse_changes_to_posted,
                   reacting_to(kDocumentsHookTables)},
    /*  2 */ {"periods", {}, {}, nullptr, periods_guard_on_commit, reacting_to(kPeriodsHookTables)},
    /*  3 */ {"ledger", kLedgerActions, {}, ledger_derive_on_commit, ledger_guard_on_commit,
                   reacting_to(kLedgerHookTables)},
    /*  4 */ {"reports", {}, kReportsReports, nullptr, nullptr},
    /*  5 */ {"statements", {}, kStatementsReports, nullptr, nullptr},
    /*  6 */ {"xaf", kXafActions, {}, nullptr, nullptr},
    /*  7 */ {"fixed_assets", kFixedAssetsActions, kFixedAssetsReports, fixed_assets_derive_on_commit,
                   fixed_assets_guard_on_commit, reacting_to(kFixedAssetsHookTables)},
    /*  8 */ {"fleet", kFleetActions, kFleetReports, fleet_derive_on_commit, nullptr, reacting_to(kFleetHookTables)},
    /*  9 */ {"payroll", kPayrollActions, kPayrollReports, payroll_derive_on_commit, payroll_guard_on_commit,
                   reacting_to(kPayrollHookTables)},
    /* 10 */ {"expenses", kExpensesActions, kExpensesReports, expenses_derive_on_commit, expenses_guard_on_commit,
                   reacting_to(kExpensesHookTables)},
    /* 11 */ {"hr", kHrActions, kHrReports, hr_derive_on_commit, nullptr, reacting_to(kHrHookTables)},
    /* 12 */ {"rd_credit", kRdCreditActions, kRdCreditReports, rd_credit_derive_on_commit, nullptr,
                   reacting_to(kRdCreditHookTables)},
    /* 13 */ {"childcare", kChildcareActions, kChildcareReports, childcare_derive_on_commit, nullptr,
                   reacting_to(kChildcareHookTables)},
    /* 14 */ {"occupational_health", {}, kOccupationalHealthReports, nullptr, nullptr},
    /* 15 */ {"financial_guardian", kFinancialGuardianActions, kFinancialGuardianReports, nullptr, nullptr},
    /* 16 */ {"certificates", kCertificatesActions, {}, nullptr, nullptr},
    /* 17 */ {"invoice_parties", kInvoicePartiesActions, {}, nullptr, nullptr},
    /* 18 */ {"stylist_revenue", {}, kStylistRevenueReports, nullptr, nullptr},
    /* 19 */ {"tattoo", kTattooActions, {}, nullptr, nullptr},
    /* 20 */ {"accountancy", kAccountancyActions, {}, nullptr, nullptr},
    /* 21 */ {"policies", kPoliciesActions, {}, policies_derive_on_commit, nullptr, reacting_to(kPoliciesHookTables)},
    /* 22 */ {"appointments", kAppointmentsActions, kAppointmentsReports, appointments_derive_on_commit, nullptr,
                   reacting_to(kAppointmentsHookTables)},
    /* 23 */ {"planning", kPlanningActions, kPlanningReports, planning_derive_on_commit, nullptr,
                   reacting_to(kPlanningHookTables)},
    /* 24 */ {"field_service", kFieldServiceActions, kFieldServiceReports, field_service_derive_on_commit, nullptr,
                   reacting_to(kFieldServiceHookTables)},
    /* 25 */ {"repair", kRepairActions, kRepairReports, repair_derive_on_commit, nullptr,
                   reacting_to(kRepairHookTables)},
    /* 26 */ {"maintenance", kMaintenanceActions, kMaintenanceReports, maintenance_derive_on_commit, nullptr,
                   reacting_to(kMaintenanceHookTables)},
    /* 27 */ {"agency", kAgencyActions, kAgencyReports, nullptr, nullptr},
    /* 28 */ {"rental", kRentalActions, kRentalReports, rental_derive_on_commit, nullptr,
                   reacting_to(kRentalHookTables)},
    /* 29 */ {"subscriptions", kSubscriptionsActions, kSubscriptionsReports, subscriptions_derive_on_commit, nullptr,
                   reacting_to(kSubscriptionsHookTables)},
    /* 30 */ {"hosted_services", kHostedServicesActions, {}, nullptr, nullptr},
    /* 31 */ {"projects", {}, kProjectsReports, projects_derive_on_commit, nullptr, reacting_to(kProjectsHookTables)},
    /* 32 */ {"contracting", kContractingActions, {}, contracting_derive_on_commit, nullptr,
                   reacting_to(kContractingHookTables)},
    /* 33 */ {"settlement", kSettlementActions, kSettlementReports, settlement_derive_on_commit, nullptr,
                   reacting_to(kSettlementHookTables)},
    /* 34 */ {"property", kPropertyActions, {}, property_derive_on_commit, nullptr, reacting_to(kPropertyHookTables)},
    /* 35 */ {"claims", kClaimsActions, kClaimsReports, claims_derive_on_commit, nullptr,
                   reacting_to(kClaimsHookTables)},
    /* 36 */ {"taxi", kTaxiActions, {}, taxi_derive_on_commit, nullptr, reacting_to(kTaxiHookTables)},
    /* 37 */ {"car_hire", kCarHireActions, {}, nullptr, nullptr},
    /* 38 */ {"staffing", kStaffingActions, {}, staffing_derive_on_commit, nullptr, reacting_to(kStaffingHookTables)},
    /* 39 */ {"construction", {}, kConstructionReports, nullptr, nullptr},
    /* 40 */ {"alarms", kAlarmsActions, {}, alarms_derive_on_commit, nullptr, reacting_to(kAlarmsHookTables)},
    /* 41 */ {"transport", kTransportActions, kTransportReports, transport_derive_on_commit, nullptr,
                   reacting_to(kTransportHookTables)},
    /* 42 */ {"crm", kCrmActions, kCrmReports, crm_derive_on_commit, nullptr, reacting_to(kCrmHookTables)},
    /* 43 */ {"mailings", kMailingsActions, kMailingsReports, mailings_derive_on_commit, nullptr,
                   reacting_to(kMailingsHookTables)},
    /* 44 */ {"helpdesk", kHelpdeskActions, kHelpdeskReports, helpdesk_derive_on_commit, nullptr,
                   reacting_to(kHelpdeskHookTables)},
    /* 45 */ {"questionnaires", kQuestionnairesActions, kQuestionnairesReports, questionnaires_derive_on_commit, nullptr,
                   reacting_to(kQuestionnairesHookTables)},
    /* 46 */ {"dossier", kDossierActions, kDossierReports, dossier_derive_on_commit, nullptr,
                   reacting_to_descendants(kDossierHookTables)},
    /* 47 */ {"membership", kMembershipActions, kMembershipReports, membership_derive_on_commit, nullptr,
                   reacting_to(kMembershipHookTables)},
    /* 48 */ {"events", kEventsActions, kEventsReports, events_derive_on_commit, nullptr,
                   reacting_to(kEventsHookTables)},
    /* 49 */ {"admission", kAdmissionActions, kAdmissionReports, admission_derive_on_commit, nullptr,
                   reacting_to(kAdmissionHookTables)},
    /* 50 */ {"lending", kLendingActions, {}, lending_derive_on_commit, nullptr, reacting_to(kLendingHookTables)},
    /* 51 */ {"food_safety", kFoodSafetyActions, kFoodSafetyReports, food_safety_derive_on_commit, nullptr,
                   reacting_to(kFoodSafetyHookTables)},
    /* 52 */ {"municipal", {}, {}, municipal_derive_on_commit, nullptr, reacting_to(kMunicipalHookTables)},
    /* 53 */ {"dental", {}, kDentalReports, dental_derive_on_commit, nullptr, reacting_to(kDentalHookTables)},
    /* 54 */ {"gp", kGpActions, kGpReports, gp_derive_on_commit, nullptr, reacting_to(kGpHookTables)},
    /* 55 */ {"nonprofit", {}, kNonprofitReports, nonprofit_derive_on_commit, nullptr,
                   reacting_to(kNonprofitHookTables)},
    /* 56 */ {"owners_association", kOwnersAssociationActions, kOwnersAssociationReports,
                   owners_association_derive_on_commit, nullptr, reacting_to(kOwnersAssociationHookTables)},
    /* 57 */ {"lodging", {}, kLodgingReports, lodging_derive_on_commit, nullptr, reacting_to(kLodgingHookTables)},
    /* 58 */ {"stage", {}, kStageReports, nullptr, nullptr},
    /* 59 */ {"orders", kOrdersActions, kOrdersReports, orders_derive_on_commit, nullptr,
                   reacting_to(kOrdersHookTables)},
    /* 60 */ {"manufacturing", kManufacturingActions, kManufacturingReports, manufacturing_derive_on_commit, nullptr,
                   reacting_to(kManufacturingHookTables)},
    /* 61 */ {"pos", kPosActions, kPosReports, pos_derive_on_commit, nullptr, reacting_to(kPosHookTables)},
    /* 62 */ {"vouchers", kVouchersActions, kVouchersReports, vouchers_derive_on_commit, nullptr,
                   reacting_to(kVouchersHookTables)},
    /* 63 */ {"consignment", kConsignmentActions, {}, consignment_derive_on_commit, nullptr,
                   reacting_to(kConsignmentHookTables)},
    /* 64 */ {"secondhand", kSecondhandActions, kSecondhandReports, secondhand_derive_on_commit, nullptr,
                   reacting_to(kSecondhandHookTables)},
    /* 65 */ {"excise", kExciseActions, {}, excise_derive_on_commit, nullptr, reacting_to(kExciseHookTables)},
    /* 66 */ {"payments", kPaymentsActions, kPaymentsReports, update_settlement_totals, nullptr,
                   reacting_to(kPaymentsHookTables)},
    /* 67 */ {"parcels", {}, kParcelsReports, parcels_derive_on_commit, nullptr, reacting_to(kParcelsHookTables)},
    /* 68 */ {"trace", {}, kTraceReports, nullptr, nullptr},
    /* 69 */ {"bakery", kBakeryActions, kBakeryReports, nullptr, nullptr},
    /* 70 */ {"fuel_station", kFuelStationActions, {}, fuel_station_derive_on_commit, nullptr,
                   reacting_to(kFuelStationHookTables)},
    /* 71 */ {"valuation", {}, kValuationReports, valuation_derive_on_commit, nullptr,
                   reacting_to(kValuationHookTables)},
    /* 72 */ {"pawnshop", kPawnshopActions, kPawnshopReports, pawnshop_derive_on_commit, nullptr,
                   reacting_to(kPawnshopHookTables)},
    /* 73 */ {"wholesale", kWholesaleActions, kWholesaleReports, wholesale_derive_on_commit, nullptr,
                   reacting_to(kWholesaleHookTables)},
    /* 74 */ {"importer", kImporterActions, kImporterReports, importer_derive_on_commit, nullptr,
                   reacting_to(kImporterHookTables)},
    /* 75 */ {"calculation", kCalculationActions, kCalculationReports, calculation_derive_on_commit, nullptr,
                   reacting_to(kCalculationHookTables)},
    /* 76 */ {"farm", kFarmActions, kFarmReports, nullptr, nullptr},
    /* 77 */ {"stock", kStockActions, kStockReports, stock_derive_on_commit, nullptr, reacting_to(kStockHookTables)},
}};


}  // namespace tarnivel
