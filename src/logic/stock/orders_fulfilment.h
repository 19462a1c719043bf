// Sending, receiving and delivering orders: the orders module's actions that move
// purchase orders and sales documents forward. They only prepare rows; the stock and
// orders commit hooks do what follows.
//
//   send_order / confirm_order  (one handler) refused while the order's `approval` is
//                               "awaiting"; the runner sets "sent" or "confirmed"
//   receive    a confirmed purchase order: one "ready" receipt transfer from the main
//              warehouse's receiving location into its internal one, with a draft move
//              per line of a stock product still to receive, at the line's net unit
//              price; lines that need no stock are received at once, and an order with
//              nothing to move becomes "received"
//   deliver    a sales order or invoice: one "ready" delivery transfer from the internal
//              into the shipping location, with a reserved move per open stock line; the
//              document's `delivery_status` becomes "pending". Lines that need no stock
//              are delivered at once. 409 "state" "delivered" when nothing is to move.
// A line's quantity still open (ordered less received or delivered) out of range: 400
// "invalid" "too large" on `quantity`. `receive` on an order in another currency than
// the books': 400 "invalid" on `currency` (foreign_currency_reason).
//
// The moves name the line they serve in `source`, the transfer the document it serves.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, ApiError> send_order(ActionCall& call);
std::expected<void, ApiError> receive(ActionCall& call);
std::expected<void, ApiError> deliver(ActionCall& call);

// Inserts a "ready" stock transfer of the kind (a choice of `kind`, else Null) dated
// `date` between the locations, with the relation and source cells; its id. Inserts no
// moves. 404 "missing" without `stock_transfer`.
std::expected<std::uint64_t, ApiError> open_order_transfer(WriteTransaction& transaction, std::int32_t date,
                                                           std::string_view kind, std::uint64_t from, std::uint64_t to,
                                                           Value relation, Value source);

}  // namespace tarnivel
