// The repair module's two reports.
//
// repair_card, argument `order` (an id, required): every part of the order, then every
// piece of work, as kind ("add" or the part's kind; "work"), description, quantity (a
// part's quantity; the hours of the work), price (a part's price; the work's rate) and
// amount (quantity x price, rounded half away from zero to cents). No warranty applies.
//
// repair_margin, arguments `from` and `to` (Dates, optional, inclusive): per order
// finished in the period and not "cancelled", in id order: order, customer, revenue (its
// invoice's `net`; else 0 under warranty, else the sum of its card amounts), parts cost
// (purchase price x quantity of its parts of kind "add"), hours (of its work) and margin
// (revenue - parts cost).
//
// Refusals: repair_card without `order`: 400 "required", with one that is no id: 400
// "invalid" (why "an id"); repair_margin without table `repair_order`: 404 "missing"; a
// date argument that does not read: the reader's 400.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> repair_card(const ReportCall& call);
std::expected<ReportResult, ApiError> repair_margin(const ReportCall& call);

}  // namespace tarnivel
