// Checks of generated PDF files by independent readers: qpdf's structural check and the
// text that pdftotext extracts.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "logic/core/logic_fixture.h"

namespace tarnivel::logic_test {

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr
};

inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.output.append(buffer.data(), n);
  result.status = pclose(pipe);
  return result;
}

// A scratch file holding the bytes, removed with the object.
struct PdfFile {
  explicit PdfFile(std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~PdfFile() {
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }
  std::string directory = make_scratch_dir();
  std::string path = directory + "/file.pdf";
};

// qpdf --check passes without warnings.
inline void expect_valid_pdf(std::string_view bytes) {
  PdfFile file(bytes);
  CommandResult check = run_command("qpdf --check '" + file.path + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
}

// The text pdftotext finds, in reading order with the layout kept.
inline std::string pdf_text(std::string_view bytes) {
  PdfFile file(bytes);
  return run_command("pdftotext -layout -enc UTF-8 '" + file.path + "' -").output;
}

}  // namespace tarnivel::logic_test
