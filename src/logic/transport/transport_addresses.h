// The address of a relation as the transport and field-service modules print and visit
// it: the `address` cell of one of the relation's rows in the table `address` (relation
// -> relation, kind: visit, postal, invoice, delivery; address), found through that
// table's index `relation`.
#pragma once

#include <cstdint>
#include <optional>

#include "types/value.h"

namespace tarnivel {

class RowSource;

// A copy of the `address` cell of the relation's first row (ascending id) whose `kind` is
// "visit", else of its first row; the cell may be Null. None when the table or one of
// its three columns is missing or hidden, or when the relation has no address row.
std::optional<Value> relation_address(const RowSource& source, std::uint64_t relation);

}  // namespace tarnivel
