// The action `scan`: one scan of a barcode at a gate, always logged as an
// `admission_scan` row whose `result` holds the decision.
//
// Arguments: `barcode` (a Barcode, required), `direction` (the JSON string "out" makes
// an exit; anything else an entry), `gate` (a JSON string, kept as the row's `gate`).
//
// The holder is looked up through the index `barcode` of `admission_ticket`, then
// `admission_pass`, then `registration`; the first hit wins. Results:
//   ticket        used and entering: already_used; cancelled: cancelled; its `date`
//                 after today: not_yet_valid, before today: expired; an exit: admitted;
//                 an entry: admitted, and the ticket becomes `used` at the scan's time
//   pass          blocked: blocked; ended: expired; before its first valid day:
//                 not_yet_valid; after its last: expired; else admitted (never changed)
//   registration  attended and entering: already_used; cancelled: cancelled; neither
//                 registered nor attended: unknown; outside the local days of its
//                 event's start and end: not_yet_valid or expired; an exit: admitted;
//                 an entry: admitted, and it becomes `attended` at the scan's time
//   no holder     unknown
// Today is the call's date in the administration's zone.
//
// Refusals: no table `admission_scan`: 404 "missing"; no barcode: 400 "required"; a
// barcode that is no valid Barcode: the 400 of the argument reader.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> scan(ActionCall& call);

}  // namespace tarnivel
