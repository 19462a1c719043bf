/*
 * New files get their mode through the durable write or the umask; chmod serves those already
 * there, whose content it leaves alone.
 */
#include "platform/private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnivel {

IoResult write_private_file(const std::string& path, std::string_view bytes) {
  return write_file_durably(path, bytes, 0600);
}

IoResult restrict_to_owner(const std::string& path) {
  if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(errno_text(errno));
  return {};
}

void keep_new_files_private() { ::umask(077); }

}  // namespace tarnivel
