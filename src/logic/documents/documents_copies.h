// New sales documents made from existing ones: a quote converted into an order or an
// invoice, an order into an invoice, an invoice credited.
//
// A copy is a new draft of the requested type, dated as asked, with the source's client,
// addressee, currency, reference, notes and project, `origin` pointing back at the
// source, and a copy of every line of the source (ascending id), quantities negated for
// a credit note. The source is never written: it keeps its state, and may be converted
// or credited again. The copy is completed, numbered and posted like any document.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// The new document's id. 404 "missing" when the release lacks `sales_document` or
// `sales_line` or the source is gone. Only whether `sign` is negative matters: then the
// lines' quantities are negated.
std::expected<std::uint64_t, ApiError> copy_sales_document(WriteTransaction& transaction, std::uint64_t source,
                                                           std::string_view type, i128 sign, std::int32_t date);

// Action `convert` on a quote or order: argument `type`, "order" (quotes only) or
// "invoice" (also when absent or not a string). Any other conversion: 400 "invalid",
// column "type".
std::expected<void, ApiError> convert(ActionCall& call);

// Action `credit` on an invoice: a credit note with the invoice's lines negated.
std::expected<void, ApiError> credit(ActionCall& call);

}  // namespace tarnivel
