// Amounts and dates as documents for people print them, the Dutch way.
#pragma once

#include <cstdint>
#include <string>

#include "types/value.h"

namespace tarnivel {

// An Amount payload (scale 2) with "." between thousands and "," before two decimals,
// "-" before a negative amount: 1234567.80 gives "1.234.567,80", -0.05 gives "-0,05".
std::string format_document_amount(i128 amount);

// A day number as DD-MM-YYYY: 5 March 2026 gives "05-03-2026".
std::string format_document_date(std::int32_t day);

}  // namespace tarnivel
