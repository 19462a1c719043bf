// Key files readable by their owner alone.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace tarnivel {

// Writes a file with mode 0600 in one step: the bytes go to a new temporary made with
// O_CREAT|O_EXCL and mode 0600, which is flushed and renamed over the path. The file is
// never readable by others, not even for a moment; on failure nothing is left behind.
IoResult write_private_file(const std::string& path, std::string_view bytes);

// Makes an existing file readable and writable by its owner alone (mode 0600).
IoResult restrict_to_owner(const std::string& path);

// From now on, files and directories this process makes are its user's alone (umask
// 077: files at most 0600, directories 0700), in the console as in the service, whose
// unit sets the same mask: they hold the books.
void keep_new_files_private();

}  // namespace tarnivel
