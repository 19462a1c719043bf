// Replaying the log into the page file when an engine opens.
//
// The page file is an index of the log: it records, under each transaction's number,
// where the record lies and its chain value. The replay first checks that the record at
// the page file's last position is that transaction with that chain value (else the
// page file belongs to another log: Mismatch, and the opener rebuilds it), then walks
// every later record, checks it against the chain and hands the transactions to the page
// file in batches of 1000. A torn end of the newest segment (a crash during an append)
// is cut off; anything else that breaks the chain stops the opening.
//
// Files in the log directory whose names do not read as year-month are not segments of
// this log: the replay and the appends leave them alone.
//
// The attachment files that replayed erasures name are deleted only once the whole log
// is in the page file, and only those that no row of that final state names: a file
// erased with one row and uploaded again with a later one (the same bytes, the same
// name) belongs to the later row, however many batches lie between the two.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/log/log_segments.h"
#include "engine/tables/table_trees.h"

namespace tarnivel {

class PageStore;

struct ReplayItem {
  RecordHeader header;
  std::vector<Op> ops;
  LogPosition position;
};
using ReplayList = std::vector<ReplayItem>;

struct OpenLogError {
  enum class Kind { Mismatch, Failure };
  Kind kind = Kind::Failure;
  std::string message;
  bool operator==(const OpenLogError&) const = default;
};

inline constexpr std::size_t kReplayBatch = 1000;

// page_position: the page file's last transaction with its position and chain value, or
// none when the page file has taken none. `catalogue` is the opener's shared catalogue:
// each batch starts from it and it takes the catalogue of every committed batch.
// Items left in `replay` (fewer than kReplayBatch) are the caller's to apply; the files
// of the erasures applied go into `erased_files`, for finish_replay.
std::expected<LogState, OpenLogError> open_log(const std::string& log_dir,
                                               const std::optional<TxPosition>& page_position, ReplayList& replay,
                                               const std::shared_ptr<PageStore>& store, SharedCatalogue& catalogue,
                                               std::vector<std::string>& erased_files);

// Whether the header parses and names exactly that tx and chain value.
bool record_matches(std::uint64_t tx, const ChainValue& chain, std::string_view header);

// Applies and empties the list in one page write committed at its last transaction,
// finishing erasures on the way, and adds the files of its Erase operations to
// `erased_files`. Nothing of a failed batch is committed.
std::expected<void, std::string> apply_replay_batch(ReplayList& replay, const std::shared_ptr<PageStore>& store,
                                                    const std::string& log_dir, SharedCatalogue& catalogue,
                                                    std::vector<std::string>& erased_files);

// The end of a replay that open_log answered: applies what it left in the list, then
// deletes the erased files that the page file, now holding the whole log, names nowhere.
// Nothing is deleted when the last batch fails.
std::expected<void, std::string> finish_replay(ReplayList& replay, const std::shared_ptr<PageStore>& store,
                                               const std::string& log_dir, SharedCatalogue& catalogue,
                                               std::vector<std::string>& erased_files);

// Deletes each named attachment file (64 hexadecimal digits) that no entry of the tree
// "files" names, with its uploads waiting in "pending"; other names and every failure
// are passed over.
void remove_unreferenced_files(const std::shared_ptr<PageStore>& store, const std::string& attachments_dir,
                               const std::vector<std::string>& names);

}  // namespace tarnivel
