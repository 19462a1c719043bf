// logic/common holds the helpers that several business modules share: rounding (this
// file), numbering, the trading row helpers, row filters, folds and positions, stock rows
// and moves, production costing, recurrences, the PDF writer, XML and delimited readers,
// generated files and ticket codes. Invariant: it includes only logic/core, so every
// module folder may use it; a helper lives here once, not in the modules.
//
// Scaled decimals divided with one rounding, and the amount of a till line.
//
// Decimal payloads are signed 128-bit integers at their variant's scale (Amount 2,
// Price and Quantity 10, Percentage 6). Rounding is half away from zero, once, from the
// exact value.
#pragma once

#include "types/value.h"

namespace tarnivel {

// The quotient rounded to the nearest integer, halves away from zero (7 / 2 is 4,
// -7 / 2 is -4); 0 when the divisor is 0. The caller picks the scales: it multiplies the
// dividend by a power of ten first so that the rounding falls on the wanted last digit.
// REQUIRES: not the least i128 divided by -1.
i128 divide_decimal(i128 dividend, i128 divisor);

// Quantity times price, less a Percentage discount when the discount cell is one (any
// other cell is no discount), as an Amount payload. REQUIRES: the scaled product stays
// within i128 (quantity times price below about 1.7e18 units, 1.7e12 with a discount).
i128 line_amount(i128 quantity, i128 price, const Value& discount);

}  // namespace tarnivel
