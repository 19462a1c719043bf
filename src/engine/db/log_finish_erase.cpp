#include "engine/db/log_finish_erase.h"

#include "crypto/sha256.h"
#include "engine/pages/page_store.h"
#include "engine/tables/table_trees.h"
#include "types/hex.h"

namespace tarnivel {

std::expected<void, std::string> finish_erase(const std::string& log_dir, const PageWrite& write,
                                              const RecordHeader& header, const std::vector<Op>& ops) {
  std::vector<RowRef> rows;
  for (const Op& op : ops)
    if (const auto* erase = op.get_if<Op::Erase>()) rows.push_back({erase->table, erase->id});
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
    const LogPosition& at = position->position;
    if (auto w = overwrite_in_segment(log_dir, at.year, at.month, record->body_offset, **rewritten); !w)
      return std::unexpected(w.error());
  }
  return {};
}

}  // namespace tarnivel
