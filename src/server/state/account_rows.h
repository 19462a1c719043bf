// Rows of the server's own tables that hand a client its session and its device:
// finding a server table, making sessions and devices, the JSON answer that gives a
// client its session, removing a session, listing a table for the client, and committing
// a server write into success or an ApiError.
//
// Session tokens and device secrets are random codes of eight groups (crypto/codes.h).
// The server keeps only `Checked` Hash cells holding sha256_hex of their normal form, so
// a token or secret may be presented in either case, with or without its dashes.
//
// The write operations take a write transaction of the server database and leave the
// commit to the caller (a refusal is kept by the transaction); `delete_session` commits
// its own. Times come from the state's records clock (request_records.h).
#pragma once

#include <boost/json/fwd.hpp>
#include <chrono>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/db/transactions.h"
#include "types/api_error.h"

namespace tarnivel {

class ServerTables;

inline constexpr std::chrono::days kSessionLife{30};

// The context of the server's own upkeep writes and reads: account 0, origin System.
TransactionContext upkeep_context();
// The context of a request's writes to the server database: the caller's account (0 when
// there is none yet), origin Client.
TransactionContext request_context(std::uint64_t account);

// The visible server table of that name; a release without it is unusable: a stop with
// "the server's " + name.
FoundTable server_table(const RowSource& transaction, std::string_view name);

// The Checked Hash cell that stores a token, secret or code: sha256_hex of its normal form.
Value token_digest(std::string_view token);

// Commits; a refusal becomes map_commit_error of it over the catalogue the transaction held.
std::expected<void, ApiError> commit_server_write(WriteTransaction&& transaction);

struct NewSession {
  std::string token;    // display form, 39 characters
  std::string expires;  // format_timestamp of the creation + thirty days
};

// Live sessions of one device, whatever accounts they belong to. A device is one
// person's computer or telephone, or an office's shared one; a session stays until it is
// removed or unseen for thirty days, so without a bound every sign-in on a device would
// leave one more.
inline constexpr std::size_t kDeviceSessionCap = 32;

// A pairing tries the first open codes of the whole server only (kPairCandidateCap), so
// no one may fill them: before a new pairing is made, the open pairings of the same holder
// (those `same_holder` accepts) past `share` - 1 are voided, oldest first (every one of
// them for a share of 0). The voided rows, as they were.
std::vector<Row> void_oldest_open_pairings(WriteTransaction& transaction, std::size_t share,
                                           const std::function<bool(const FoundTable& pairing, const Row&)>& same_holder);

// Ends a session: removes its row (under the row's tx) and voids every open pairing of
// purpose device of its account. A device code lets whoever proves it add a device and a
// session to the account, and the pairing row names only the account, not the session
// that asked for it: so the codes of the account go with any of its sessions, and a
// session logged out or removed, or a device taken out of use, leaves whoever held it no
// code to come back in by. The account's other devices ask for a new code.
void end_session(WriteTransaction& transaction, const Row& session);

// Adds a session row for the account and device (created and seen now) with a fresh
// token. When the device holds kDeviceSessionCap sessions, those longest unseen are
// ended first (end_session), so that it keeps at most that many.
NewSession create_session(const ServerTables& state, WriteTransaction& transaction, std::uint64_t account,
                          std::uint64_t device);

// The device whose secret the text names, when it is not removed; none otherwise.
std::optional<Row> find_device_by_secret(const WriteTransaction& transaction, std::string_view secret);

// The device now belongs to the account, seen now (change_row under the row's tx).
void touch_device(const ServerTables& state, WriteTransaction& transaction, const Row& device,
                  std::uint64_t account);

struct DeviceGrant {
  std::uint64_t id = 0;
  std::optional<std::string> secret;  // display form; only for a device made here
};

// A string "device" that names a live device reuses it (touched for the account); else
// "device_name", trimmed of white space, must be a non-empty string (400 "required",
// column "device_name") and a new device with a fresh secret is added.
std::expected<DeviceGrant, ApiError> create_device(const ServerTables& state, const boost::json::object& request,
                                                   WriteTransaction& transaction, std::uint64_t account);

// {"token", "expires"[, "device"]}: what a client that got a session is answered.
boost::json::object session_reply(const NewSession& session, const std::optional<std::string>& device_secret);

// The request's device (create_device) and a new session on it for the account, then the
// transaction committed (commit_server_write): the session_reply, or the first refusal.
std::expected<boost::json::object, ApiError> commit_device_session(const ServerTables& state,
                                                                   const boost::json::object& request,
                                                                   WriteTransaction&& transaction,
                                                                   std::uint64_t account);

// Ends the session (end_session) in a write transaction of its own, on behalf of the
// caller's account: 404 "missing" when absent.
std::expected<void, ApiError> delete_session(const ServerTables& state, std::uint64_t id, std::uint64_t caller);

// Every row of the named server table in ascending id, as row_to_json gives it, without
// the columns the release marks private.
boost::json::array list_server_rows(const ServerTables& state, std::string_view name);

}  // namespace tarnivel
