// Files that actions and modules generate (an HTML copy of a dossier, a direct-debit
// file, a payslip PDF), kept as attachments of the administration: the bytes are stored
// as a pending attachment of the write transaction, which its commit moves into place,
// and recorded as an `attachment` row (hash, name, size, media_type, attached_to, role),
// optionally attached to the row the file belongs to. A column that the release lacks is
// left out; a refused row fails the commit, and then neither row nor file is kept.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

struct AttachedTo {
  std::uint32_t table = 0;
  std::uint64_t id = 0;
};

// For an action's download: the hash as 64 lowercase hexadecimal digits, the row's role
// "export" when the `role` column has that choice (else Null). Refusals: the store
// failing, 400 "invalid" with "why" its text; no visible `attachment` table, 404
// "missing" (the bytes stay pending, unnamed, until the purge).
std::expected<std::string, ApiError> attach_file_to_row(WriteTransaction& transaction, std::string_view bytes,
                                                        std::string_view name, std::string_view media_type,
                                                        std::optional<AttachedTo> attached_to);

// For generated documents: the Checked hash, which callers keep in a column of their own
// row. The owner (normally an AnyReference) goes into `attached_to`; the role is the
// `role` choice of that name, or Null (the column's default, "upload") when it is none.
// Null, and no row, when the release has no `attachment` table (the bytes stay
// pending, unnamed, until the purge). A store that fails is the action's failure, as for
// attach_file_to_row: a row must not keep naming an earlier file as if it were this one.
std::expected<Value, ApiError> attach_generated_file(WriteTransaction& transaction, Value owner,
                                                     std::string_view file_name, std::string_view media_type,
                                                     std::string_view role, std::string_view bytes);

}  // namespace tarnivel
