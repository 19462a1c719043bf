// The mailings module's actions on one row each; the commit hook (mailing_lists.h) sees
// and completes what they write, and its blacklist refusal applies to them.
//
//   duplicate_mailing   a new draft with the mailing's subject, preview, sender, reply
//                       address, list, body and notes; nothing of its sending
//   unsubscribe         argument `reason` (a string): opts the subscription out;
//                       409 "state" "opted_out" when it is out already
//   resubscribe         argument `source` (a string): subscribes it again with explicit
//                       consent now; 409 "state" "subscribed" when it is not out
//   import_subscribers  on a mailing list, arguments `file` (an uploaded file's hash) and
//                       `source`: one subscription per new, valid, not blacklisted
//                       address of the file (comma, semicolon or tab separated, with an
//                       optional header naming "email"/"e-mail" and "name"/"naam";
//                       without one the first field is the address, the second the
//                       name), consent imported; 400 "invalid" "an empty file"
// Each answers 404 "missing" without a row, its table or (but the import) the row.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> duplicate_mailing(ActionCall& call);
std::expected<void, ApiError> unsubscribe(ActionCall& call);
std::expected<void, ApiError> resubscribe(ActionCall& call);
std::expected<void, ApiError> import_subscribers(ActionCall& call);

}  // namespace tarnivel
