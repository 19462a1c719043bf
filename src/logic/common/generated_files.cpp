/*
 * Stores generated bytes and records them in the attachment table, within the caller's write
 * transaction. Both public functions store first, then look up the table, then add the row through
 * one shared helper, so a failed store leaves no row behind. They differ in what they do without
 * the table and in what they return: one gives the hash as a plain string, the other as a value
 * for a cell.
 */
#include "logic/common/generated_files.h"

#include <cstdio>

#include "engine/db/attachments.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "types/hex.h"

namespace tarnivel {
namespace {

// The hash is taken by reference and copied into the row, because the callers still return it
// afterwards. A Null target gives a row attached to nothing.
void add_attachment_row(WriteTransaction& transaction, const FoundTable& attachments, const std::string& hash,
                        std::string_view name, std::size_t size, std::string_view media_type, Value attached_to,
                        Value role) {
  add_row(transaction, attachments.number,
          make_row(attachments.table, {{"hash", Value::Checked{hash}},
                                       {"name", Value::Text{std::string(name)}},
                                       {"size", Value::Integer{static_cast<std::int64_t>(size)}},
                                       {"media_type", Value::Checked{std::string(media_type)}},
                                       {"attached_to", std::move(attached_to)},
                                       {"role", std::move(role)}}));
}

// The bytes stored as a pending attachment; their hash as 64 lowercase hexadecimal digits.
std::expected<std::string, ApiError> store_generated_bytes(WriteTransaction& transaction, std::string_view bytes) {
  // On failure the system's text goes to stderr and the client gets a fixed text in its place;
  // callers pass that error on unchanged.
  auto digest = store_attachment(transaction, bytes);
  if (!digest) {
    // The system's text names server paths: it is for the operator, not the client.
    std::string line = "a generated file cannot be stored: " + digest.error() + "\n";
    std::fputs(line.c_str(), stderr);
    return std::unexpected(make_invalid_error("the file cannot be stored"));
  }
  return to_hex(std::span<const std::uint8_t>(*digest));
}

}  // namespace

std::expected<std::string, ApiError> attach_file_to_row(WriteTransaction& transaction, std::string_view bytes,
                                                        std::string_view name, std::string_view media_type,
                                                        std::optional<AttachedTo> attached_to) {
  auto stored = store_generated_bytes(transaction, bytes);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::string hash = std::move(*stored);
  auto attachments = transaction.table_by_name("attachment");
  if (!attachments) return std::unexpected(make_error(404, "missing"));
  // The target carries its table number beside the id, as the column can point into different
  // tables.
  Value target = attached_to ? Value(Value::AnyReference{attached_to->table, attached_to->id}) : Value{};
  add_attachment_row(transaction, *attachments, hash, name, bytes.size(), media_type, std::move(target),
                     enum_value(attachments->table, "role", "export"));
  return hash;
}

std::expected<Value, ApiError> attach_generated_file(WriteTransaction& transaction, Value owner,
                                                     std::string_view file_name, std::string_view media_type,
                                                     std::string_view role, std::string_view bytes) {
  auto stored = store_generated_bytes(transaction, bytes);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::string hash = std::move(*stored);
  auto attachments = transaction.table_by_name("attachment");
  // Here a missing table is no error: the caller gets Null to put in its own column, where
  // attach_file_to_row would refuse with 404.
  if (!attachments) return Value{};
  add_attachment_row(transaction, *attachments, hash, file_name, bytes.size(), media_type, std::move(owner),
                     enum_value(attachments->table, "role", role));
  // The hash is moved out last, after the row has taken its copy.
  return Value::Checked{std::move(hash)};
}

}  // namespace tarnivel
