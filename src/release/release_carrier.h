// Where an executable carries its release. An ELF executable carries it in a section of
// its own, kReleaseSection, holding the document followed by its trailer
// (release_trailer): a section that is neither debugging information nor a symbol table,
// which `strip --strip-all` and `strip --strip-unneeded` keep. Any other file carries the
// document and its trailer at its end.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivel {

inline constexpr std::string_view kReleaseSection = ".tarnivel.release";

// The document the file at `path` carries; none when it carries none. Every offset and
// length read from the file is checked against its size first.
std::expected<std::optional<std::string>, std::string> read_carried_document(const std::string& path);

}  // namespace tarnivel
