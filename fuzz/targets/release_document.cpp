// The release document reader, as a document and as the trailer of an executable.
#include <fstream>

#include "fuzz_target.h"
#include "release/release_document.h"

TARNIVEL_FUZZ_TARGET(release_document) {
  const std::string_view bytes = tarnivel::fuzz::text_of(data, size);
  (void)tarnivel::read_release_document(bytes, "fuzz");
  const std::string path = tarnivel::fuzz::scratch_dir() + "/carrier";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  (void)tarnivel::read_embedded_release(path);
}
