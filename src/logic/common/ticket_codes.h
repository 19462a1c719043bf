// The 13-digit codes printed on event tickets and admission passes, in the form of an
// EAN-13 barcode: a two-digit prefix, ten digits of a serial, one GS1 check digit.
#pragma once

#include <cstdint>

#include "types/value.h"

namespace tarnivel {

// A Checked cell: the prefix zero-padded to two digits (more digits from 100 on), the
// serial modulo 10,000,000,000 zero-padded to ten digits, and the check digit (from the
// last digit backwards weights 3, 1, 3, ...; 0 when the sum is a multiple of 10, else
// 10 minus the sum modulo 10). Prefix 21 and serial 12345 give 2100000123452.
Value make_ticket_code(std::uint8_t prefix, std::uint64_t serial);

}  // namespace tarnivel
