// The action approve_run (calculated -> approved, set by the runner), in one write
// transaction: the run's journal entry (payroll_posting.h) in the payroll settings'
// journal, else the first general journal, on the period's pay date (else today), with
// the run's number as description and document and the run as source; the run's
// `entry` and `approved`; a payslip PDF "loonstrook-" + run number + ".pdf" attached to
// every payslip, whose `document` gets its hash; and the period's returns compiled.
// An empty posting books no entry.
//
// Refusals: 404 "missing" (no row, no payroll tables, the run or its period gone, no
// entry tables); 400 "required" column "journal" without a journal; the posting's; 400
// "invalid" why "the file cannot be stored" when a payslip's document cannot be stored
// (or the release has no `attachment` table); the returns'.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "logic/core/module.h"
#include "logic/common/pdf_writer.h"
#include "logic/payroll/payroll_tables.h"
#include "types/api_error.h"

namespace tarnivel {

class RowSource;

std::expected<void, ApiError> approve_run(ActionCall& call);

// The lines of a payslip's document "Loonstrook", in Dutch, amounts as 1.234,56.
std::vector<PdfLine> payslip_document_lines(const RowSource& source, const PayrollTables& tables, const Row& period,
                                            const Row& payslip);

}  // namespace tarnivel
