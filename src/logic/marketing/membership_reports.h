// The membership module's reports, read from one snapshot as the caller may see it.
//
//   member_list     argument `date` (default today): the active and lapsed memberships
//                   valid on the day, by member (rows without one first) then id:
//                   member, member_number, type, valid, state, fee
//   member_card     argument `member` (required): the member's memberships, group places
//                   and sales documents with an open amount: what, name, valid, detail,
//                   amount
//   members_in_out  arguments `from` and `to` (default today): per member type, the
//                   memberships (neither applied nor cancelled) holding `from`, starting
//                   in the span, ending in it and holding `to`
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class ReadTransaction;

// Stable: memberships without a Reference in `member` first, then by the member's id;
// equal members keep their order.
void order_memberships_by_member(std::vector<Row>& memberships, const Table& table);

// The six cells of member_list for a membership; `member_number` from the member's
// relation as the reader sees it (Null when it is gone or `member` is no Reference).
std::vector<Value> member_list_row(const Row& membership, const Table& memberships,
                                   const std::optional<FoundTable>& relations, const ReadTransaction& transaction);

// The counts of members_in_out for one member type.
struct MembersInOut {
  std::int64_t at_start = 0, joined = 0, left = 0, at_end = 0;
};

// The five cells of members_in_out for a member type: a Reference to it, then at_start,
// joined, left and at_end as Integers.
std::vector<Value> members_in_out_row(std::uint64_t type, const MembersInOut& counts);

std::expected<ReportResult, ApiError> member_list(const ReportCall& call);
std::expected<ReportResult, ApiError> member_card(const ReportCall& call);
std::expected<ReportResult, ApiError> members_in_out(const ReportCall& call);

}  // namespace tarnivel
