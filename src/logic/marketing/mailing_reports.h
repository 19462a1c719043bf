// The mailings module's reports, read from one snapshot as the caller may see it.
//
//   mailing_statistics  argument `mailing` (an id, else every mailing that was sent):
//                       mailing, sent, recipients, delivered, opened, clicked, bounced,
//                       unsubscribed, open_rate and click_rate (per delivered message,
//                       fractions to three decimals; empty when nothing was delivered)
//   list_growth         arguments `list` (an id), `from`, `to` (Dates; from defaults to
//                       the earliest consent, to to today): per month and list the
//                       subscriptions that consented and opted out in the month, and
//                       those subscribed at its end, by the local days of `consent_on`
//                       and `opted_out_on`
#pragma once

#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The ten cells of a mailing's statistics.
std::vector<Value> mailing_statistics_row(const Row& mailing, const Table& mailings);

std::expected<ReportResult, ApiError> mailing_statistics(const ReportCall& call);
std::expected<ReportResult, ApiError> list_growth(const ReportCall& call);

}  // namespace tarnivel
