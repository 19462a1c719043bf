// The manufacturing module's records and its commit hook.
//
// Tables as the release defines them (a missing table or column idles what needs it):
//   production_order  number (SerialNumber "PR" + year of `planned` + "-", width 4),
//                     product, bom, planned, quantity, produced, state, started,
//                     finished, lot, components_from, finished_to, cost, extra_cost,
//                     entry, backorder_of; index `number`
//   bom               product, quantity (the output the bill is written for); index
//                     `product` on (product, a Boolean that must be true to count)
//   bom_line          bom, product, quantity, scrap (a fraction consumed on top)
//   bom_byproduct     bom, product, quantity, cost_share (a fraction of the cost)
//   operation         bom, position, work_centre, duration, name
//   work_centre       cost_per_hour, efficiency (0 counts as whole), setup, cleanup
//   work_order        production, position, operation, work_centre, state,
//                     expected_duration, duration (the sum of its work logs), started,
//                     finished; index `production`
//   work_log          work_order, from, to, duration; index `work_order`
//   unbuild           number (SerialNumber "DEM" + year of `date` + "-"), date,
//                     production, product, quantity, lot, state; index `number`
//
// Decimals are read as stored (cell_decimal): no rescaling between the variants, so the
// release gives these columns the variants named above.
#pragma once

#include <expected>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// At every commit: numbers the production orders and unbuild orders the transaction
// wrote (once; a later change of the date does not renumber), fills an order's empty
// `bom` with the product's bill, and keeps each work order's `duration` equal to the
// sum of its work logs, each log's own duration being its `to` - `from` in whole
// seconds (0 when negative). Refuses (Invalid on `cost_share`) a by-product written
// into a bill whose by-products' cost shares then add up to more than the whole.
std::expected<void, EngineError> manufacturing_derive_on_commit(WriteTransaction& transaction);

// The stored integer of the row's visible `quantity` / `cost` cell when it holds a
// decimal; 0 otherwise.
i128 quantity_of_row(const Table& table, Row row);
i128 cost_of_row(const Table& table, Row row);

}  // namespace tarnivel
