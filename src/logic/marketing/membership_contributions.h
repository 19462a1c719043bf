// Contribution runs: one sales invoice per member for a period, with a line per active
// membership and per group place, in state sent, so that the documents module numbers
// and posts them in the same commit.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class RowSource;

// The run's invoices, ascending id: the `sales_document` rows of type invoice whose
// `contribution_run` refers to the run; in a release without that column, those dated
// on the run's day whose client is a relation of the kind member.
std::vector<Row> invoices_of_run(const RowSource& source, std::uint64_t run, std::int32_t run_date);

// Action `invoice_contributions` on a contribution run. For every membership that is
// active and valid on the run's date: the fee (the membership's own, else its type's)
// for the run's period, fee x run months / type months rounded half away from zero;
// for every group place valid on the date of a member so invoiced, the yearly group fee
// x run months / 12. Lines are described by the type's or group's name, a blank and the
// run's year. One invoice per member in ascending relation id; the run's `members` and
// `total` are written.
//   404 "missing"   no row; a table of the run, memberships, member types or sales
//                   documents and lines missing; the run gone or without a date
//   400 "invalid"   "the member type " + name + " names no VAT code", column vat_code
// Running it twice invoices twice; the release's states decide whether it can.
std::expected<void, ApiError> invoice_contributions(ActionCall& call);

}  // namespace tarnivel
