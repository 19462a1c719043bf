// The steps of a production order: one work order per operation of its bill's routing,
// released to the shop floor in routing order.
//
// A work order waits for its turn while its state is "pending" or "waiting"; releasing
// it makes it "ready". The action runner has checked the action's allowed states and set
// its target state on the row before a handler runs; the handlers below set only the
// states of the other rows they name.
//
//   confirm_production  (production_order) makes the work orders
//   plan_work           (production_order) makes them, releases the first open one, queues
//                       the other open ones as "waiting", fills an empty `planned` today
//   start_production    (production_order) makes them, stamps `started` now, releases the
//                       first open one unless one is "ready" or "in_progress" already
//   start_work          (work_order) stamps `started`; its order moves from "confirmed"
//                       to "in_progress" and gets `started` when it has none
//   finish_work         (work_order) stamps `finished`, fills an empty or zero `duration`
//                       from `started`, releases the order's next open work order
//   cancel_production   (production_order) cancels every work order that is not "done"
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

// Makes the order's work orders from its bill's operations, once: nothing when the order
// has work orders already (cancelled ones too) or names no bill. Each gets its position
// (1, 2, ... in routing order), its operation and work centre, the state "pending" and
// an expected duration of set-up + operation time + clean-up, the operation time scaled
// from the bill's quantity to the order's and divided by the work centre's efficiency.
// 404 "missing" without the tables, the order, or an operation's work centre; an
// expected duration out of range: 400 "invalid" "too large" on `expected_duration`.
std::expected<void, ApiError> create_work_orders(WriteTransaction& transaction, std::uint64_t order);

// The order's work orders by `position` (others count as 0), then id; empty without
// the table.
std::vector<Row> work_orders_of_production(const RowSource& source, std::uint64_t order);

std::expected<void, ApiError> confirm_production(ActionCall& call);
std::expected<void, ApiError> plan_work(ActionCall& call);
std::expected<void, ApiError> start_production(ActionCall& call);
std::expected<void, ApiError> start_work(ActionCall& call);
std::expected<void, ApiError> finish_work(ActionCall& call);
std::expected<void, ApiError> cancel_production(ActionCall& call);

}  // namespace tarnivel
