// Mailing lists: subscriptions of e-mail addresses to lists with the basis of consent and
// the opt-out, a blacklist of addresses that are never mailed, mailings addressed to one
// list, and one delivery trace per recipient. The module sends nothing itself: traces
// move beyond queued, and mailings beyond sending, by other writers.
//
// Tables, found by name at run time:
//   mailing_list       name, description, public, active
//   list_subscription  list (parent), relation, email, name, consent [customer,
//                      explicit, imported], consent_on, consent_source, opted_out,
//                      opted_out_on, opt_out_reason; unique index `key` (list, email)
//   blacklist          email (unique index `email`), since, reason
//   mailing            subject, ..., list, state [draft, scheduled, sending, sent,
//                      cancelled], sent, recipients, delivered, opened, clicked,
//                      bounced, unsubscribed
//   mailing_trace      mailing (parent, index `mailing`), subscription, email, state
//                      [queued, sent, delivered, opened, clicked, bounced, failed,
//                      unsubscribed, skipped]
// Addresses are compared as the cell's text in full Unicode lower case, untrimmed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class RowSource;
class WriteTransaction;

// The text in full Unicode lower case (the same in every locale).
std::string lower_text(std::string_view text);
// The text of a Text, Code or Checked cell in full Unicode lower case; "" otherwise.
std::string address_of(const Value& email);

// Whether one of the blacklist ids still names a row.
bool blacklist_holds(const RowReader& source, std::uint32_t blacklist, std::span<const std::uint64_t> ids);

// Whether the blacklist holds the address (given lower-cased) under its `email` index;
// false without the table or its visible `email`.
bool is_blacklisted(const RowSource& source, std::string_view address);

// The lower-cased addresses of the subscriptions that still exist, in the ids' order.
std::vector<std::string> subscription_email(const RowReader& source, const FoundTable& subscriptions,
                                            std::span<const std::uint64_t> ids);

// Opts the subscription out: `opted_out` true, `opted_out_on` now, and `opt_out_reason`
// the reason unless the reason is Null. Nothing when the row is gone.
void mark_opted_out(WriteTransaction& transaction, const FoundTable& subscriptions, std::uint64_t id,
                    std::int64_t now, const Value& reason);

// The module's first commit hook. Every time it writes is the commit's now.
//   new blacklist rows  opt out every subscribed subscription of the address, with the
//                       blacklist row's reason
//   subscriptions       `consent_on` filled when empty; `opted_out_on` stamped on the way
//                       out, cleared with the reason while subscribed; a subscribed
//                       address on the blacklist refuses the commit: Invalid on `email`,
//                       "the address is on the blacklist"
//   mailings            entering sending (once, while it has no traces) queues one trace
//                       per subscribed, distinct, not blacklisted address of its list
//                       and sets `recipients` and `sent`
//   traces              their mailings' counters are counted again; a trace that turns
//                       unsubscribed opts its subscription out
std::expected<void, EngineError> mailings_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
