// Pairing rows: the short codes by which a device proves itself to the server, and the
// administrator's enrolment code that install, recover and a start without an active
// administrator print on the console.
//
// A code is random_code(2) ("7JQC-2MXW"); the row keeps its normal form sealed with the
// server's key in the Secret column `code`. A new pairing is `open` with no attempts;
// an enrolment pairing has purpose "enrol" and expires ten minutes after it is made.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/state/server_rows.h"

namespace tarnivel {

class ServerTables;
class ReadTransaction;
class WriteTransaction;

inline constexpr std::chrono::minutes kEnrolPairingLife{10};

// Adds an open pairing row to the transaction and answers its code (with its "-"); the
// caller commits. `purpose` must be a choice of pairing.purpose: the release defines it,
// so a release without it stops the work with "pairing" or "a purpose".
std::string create_pairing(const ServerTables& state, WriteTransaction& transaction, std::string_view purpose,
                           std::int64_t expires, std::optional<std::uint64_t> account,
                           std::optional<std::uint64_t> invitation);

// The pairings whose `state` is "open" (through the index `state`, in its order) that
// open_pairing_by_id accepts at the current time; the others are passed over.
std::vector<OpenPairing> find_open_pairings(const ServerTables& state, const ReadTransaction& reader);

// Makes and commits an enrolment pairing in a write transaction of its own; the code, or
// the engine's error text.
std::expected<std::string, std::string> create_enrol_pairing(const ServerTables& state);

// When no account is both administrator and active and no enrolment pairing is open,
// makes one and prints its code. Error: the engine's text.
std::expected<void, std::string> ensure_enrolment_code(const ServerTables& state);

// The two lines that show the code on the standard output stream.
std::string pairing_code_lines(std::uint16_t port, std::string_view code);
void print_pairing_code(const ServerTables& state, std::string_view code);

// "https://" + the host name in lower case + ":" + the port. The host is $COMPUTERNAME,
// else $HOSTNAME (each only when valid UTF-8), else /etc/hostname trimmed, else
// "this-machine".
std::string host_name(std::uint16_t port);

}  // namespace tarnivel
