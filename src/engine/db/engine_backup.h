// Copying an open engine into a backup directory while it keeps taking writes.
//
// The destination gets, as of one page-file snapshot at transaction T:
//   log/          every segment up to T's, that one cut right after T's record
//   pages         the page file as the snapshot sees it, its free pages zeroed
//   attachments/  every committed attachment file (not pending), each a hard link into
//                 the previous backup when it has a file of that name, else a copy
// The copy opens as an engine without any replay: the page file's last position is the
// copied log's last record.
//
// The snapshot is taken and the segments are copied under the log lock, so no commit
// can append or rewrite logged bodies (an erasure) meanwhile: a copy never holds a body
// rewritten by an erasure whose Zeroed record it lacks. When the log holds transactions
// the page file has not taken yet, the log is copied up to the last of them (its bodies
// may already be rewritten), and the copy's opening replays them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivel {

struct Engine;

// Told the bytes copied (or linked) so far out of the copy's total: first 0, then after
// each piece, at the end the total.
using BackupProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// T, or the first failure (a platform error's text, "no position for transaction T").
// What was written to the destination before a failure stays. The copy streams: what it
// holds is a buffer of 1 MiB and the list of attachment names, whatever the engine's size.
std::expected<std::uint64_t, std::string> copy_engine_for_backup(Engine& engine, const std::string& destination,
                                                                 const std::optional<std::string>& previous,
                                                                 const BackupProgress* progress = nullptr);

// backup directory + "attachments" + name
std::string backup_attachment_path(const std::string& backup_dir, std::string_view name);

}  // namespace tarnivel
