// Exam certificates: the action `issue_certificate` on an `exam` writes its one
// `certificate`, issued today, with the exam's `client` and `level` as stored and a
// `number` that runs per calendar year: the year, "-", and a sequence of at least four
// digits ("2026-0001"), one above the highest of the year's stored numbers. Only Code
// numbers of exactly that form (digits after the year's "-", a leading "+" allowed)
// count; gaps are not filled.
//
// Refusals: no targeted row, no `exam`, no `certificate` with visible `client`, `exam`,
// `number` and `issued`, or no such exam: 404 "missing"; an exam with a certificate
// already: 409 "state", state "issued".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> issue_certificate(ActionCall& call);

// The sequence of a certificate number of the series ("2026-"): the unsigned decimal
// after it, a leading "+" allowed; none for any other text or one beyond 64 bits.
std::optional<std::uint64_t> certificate_sequence(std::string_view number, std::string_view series);

}  // namespace tarnivel
