/*
 * Hands transport orders to the shared yearly numbering, with `load_at` as the column that decides
 * the year.
 */
#include "logic/transport/transport_orders.h"

#include "logic/documents/documents_yearly_numbers.h"

namespace tarnivel {

std::expected<void, EngineError> transport_derive_on_commit(WriteTransaction& transaction) {
  return assign_yearly_numbers(transaction, "transport_order", "TR", "load_at");
}

}  // namespace tarnivel
