// The reports of the events module, read as the caller may see the rows.
//
// attendee_list (argument `event`, required): the registrations of the event that are
// not cancelled, sorted by the attendee's name in lower case (byte order), then by id;
// columns attendee, email, phone (checked texts answered as Text), ticket_type, state
// (with the choices of `registration.state`), barcode, booker.
//
// event_result (argument `event`, optional: every event): one row per event in id order
// with its `seats`, the number of its registrations in each of the states registered,
// attended, no_show, waiting and cancelled, and as revenue the sum of the `net` of their
// sales lines (cancelled ones included while their line exists).
//
// Refusals: the tables missing: 404 "missing"; an `event` that is no id: 400 "invalid";
// attendee_list without `event`: 400 "required".
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> attendee_list(const ReportCall& call);
std::expected<ReportResult, ApiError> event_result(const ReportCall& call);

}  // namespace tarnivel
