// Appointments of clients on resources (the calendar of a person, a room or a piece of
// equipment). A resource runs at most `capacity` appointments at one instant (1 when
// unset or below 2) and none in its blocked times, which may repeat. An appointment in
// state requested, confirmed, arrived or done occupies the half-open span from its
// `start` to its `end` plus the buffer of its service (a `product` with a positive
// `duration`); no_show and cancelled free it.
//
// The module's first hook completes a new appointment's `end` from its service and
// refuses, on the appointment's `start`, one that ends before it starts ("the
// appointment ends before it starts"), that overfills its resource ("the resource is
// booked at this time") or that falls in a blocked time ("the resource's time is blocked
// then"). Only the appointments the commit touched are checked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

std::expected<void, EngineError> appointments_derive_on_commit(WriteTransaction& transaction);

struct ServiceTiming {
  std::int64_t duration = 0;  // seconds, at least 1
  std::int64_t buffer = 0;    // seconds kept free after the appointment
};
// The service's timing when the appointment's `service` refers to a product whose
// `duration` is a Duration of at least one second.
std::optional<ServiceTiming> service_timing(const RowSource& source, const Table& appointments,
                                            const std::vector<Value>& appointment);

}  // namespace tarnivel
