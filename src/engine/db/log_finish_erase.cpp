/*
 * Completes an erasure's overwrite of logged bodies by planning first and writing last. The loop
 * over the Zeroed operations only reads records and collects replacements in memory;
 * rewrite_bodies then gets them all in one call. An error on a later body therefore returns before
 * any new replacement is written. Digests decide what is left, so a second run plans nothing for
 * finished bodies.
 */
#include "engine/db/log_finish_erase.h"

#include "crypto/sha256.h"
#include "engine/log/log_rewrites.h"
#include "engine/pages/page_store.h"
#include "engine/tables/table_trees.h"
#include "types/hex.h"

namespace tarnivel {

std::expected<void, std::string> finish_erase(const std::string& log_dir, const PageWrite& write,
                                              const RecordHeader& header, const std::vector<Op>& ops) {
  std::vector<RowRef> rows;
  // The erased rows are gathered up front because each named body is searched for the whole set.
  for (const Op& op : ops)
    if (const auto* erase = op.get_if<Op::Erase>()) rows.push_back({erase->table, erase->id});
  bool zeroes = false;
  for (const Op& op : ops) zeroes = zeroes || op.is<Op::Zeroed>();
  // Replay calls this for each transaction; one without Zeroed operations ends here, before any
  // log access.
  if (!zeroes) return {};
  // What an overwrite cut short left: its bodies written whole first.
  if (auto finished = finish_rewrites(log_dir); !finished) return finished;
  std::vector<BodyRewrite> rewrites;
  for (const Op& op : ops) {
    const auto* zeroed = op.get_if<Op::Zeroed>();
    if (!zeroed) continue;
    auto position = read_tx_position(write, zeroed->tx);
    if (!position) return std::unexpected("no position for transaction " + std::to_string(zeroed->tx));
    auto record = read_record(log_dir, position->position);
    if (!record) return std::unexpected(record.error());
    if (to_hex(sha256(record->body)) == zeroed->body) continue;
    auto rewritten = zero_body(record->body, rows);
    if (!rewritten) return std::unexpected(rewritten.error());
    if (!*rewritten) continue;  // rewritten further by a later erasure
    if (to_hex(sha256(**rewritten)) != zeroed->body)
      return std::unexpected("the erase in transaction " + std::to_string(header.tx) +
                             " cannot be finished on transaction " + std::to_string(zeroed->tx));
    rewrites.push_back({position->position, zeroed->tx, record->body_offset, std::move(**rewritten)});
  }
  return rewrite_bodies(log_dir, rewrites);
}

}  // namespace tarnivel
