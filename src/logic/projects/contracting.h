// Contracting: fixed-price projects whose contract sum is invoiced in instalments, whose
// work is delivered in phases that the client accepts or rejects, and whose extra work
// comes as change requests (change_requests.h).
//
// contracting_derive_on_commit (first hook): numbers the change requests stored without
// a number ("MW" + the year of `requested` + "-", yearly, assign_yearly_numbers) and
// gives instalments stored without a position the next position within their project.
// A refusal of the numbering refuses the commit.
//
// Actions (no JSON arguments; "today" is the call's date):
//   invoice_instalment  instalment  a draft invoice for the project's client, dated
//                                   today, with the project and one line: the
//                                   instalment's `description`, quantity 1 at its
//                                   `amount`, VAT "V21", on the shipped revenue account
//                                   "construction.contract_revenue" or else
//                                   "contracting.fixed_price_revenue"; `invoice` points at
//                                   the newest invoice
//   deliver_phase       phase       `delivered` = today
//   reject_delivery     phase       `delivered` emptied
//   accept_phase        phase       `accepted_on` = today, `warranty_until` = today plus the
//                                   `warranty` span (kept without a span), and the
//                                   phase's instalments falling due on acceptance that are
//                                   still "planned" are planned today
//
// Refusals: no targeted row, no table or row: 404 "missing"; an instalment without a
// project, or a project that is gone: 404 "missing"; a project without a client: 400
// "invalid", why "the project has no client to invoice", column "project".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> contracting_derive_on_commit(WriteTransaction& transaction);

struct ProjectClient {
  std::uint64_t project = 0;
  std::uint64_t client = 0;
};
// The project and the client its documents are made out to; the refusals above.
std::expected<ProjectClient, ApiError> find_project_client(const WriteTransaction& transaction,
                                                           std::optional<std::uint64_t> project);

std::expected<void, ApiError> invoice_instalment(ActionCall& call);
std::expected<void, ApiError> deliver_phase(ActionCall& call);
std::expected<void, ApiError> reject_delivery(ActionCall& call);
std::expected<void, ApiError> accept_phase(ActionCall& call);

}  // namespace tarnivel
