// Small helpers for the release tests: a fresh directory, files in it, the JSON of a
// server section that holds the tables every release must define, and the release the
// product ships (which the tests of the layers above read too).
#pragma once

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/test_dir.h"
#include "release/release_document.h"
#include "release/release_sources.h"

namespace tarnivel::release_test {

inline std::string make_temp_dir() { return make_test_dir("release"); }

inline void write_text(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The eight server tables, without columns.
inline const char* kServerSection =
    R"({"account":{"columns":{}},"administration":{"columns":{}},"access":{"columns":{}},)"
    R"("session":{"columns":{}},"device":{"columns":{}},"invitation":{"columns":{}},)"
    R"("pairing":{"columns":{}},"onboarding_answer":{"columns":{}}})";

// A release document of the given version; `more` is spliced in as further members.
inline std::string release_text(std::string_view version, std::string_view more = "") {
  std::string text = "{\"version\":\"" + std::string(version) + "\",\"server\":" + kServerSection;
  if (!more.empty()) text += "," + std::string(more);
  return text + "}";
}

inline boost::json::value json(std::string_view text) { return boost::json::parse(text); }

// The release the product ships, as the build assembles it from the sources under
// release/ of the repository: its text, and the text read.
inline std::string product_release_text() {
  auto assembled = assemble_release(std::string(TARNIVEL_SOURCE_DIR) + "/release");
  if (!assembled) throw std::runtime_error(assembled.error());
  return std::move(*assembled);
}
inline Release product_release() {
  auto release = read_release_document(product_release_text(), "the product release");
  if (!release) throw std::runtime_error(release.error());
  return std::move(*release);
}

}  // namespace tarnivel::release_test
