// The published XAF 4.0 schema as the judge of the audit files the tests make: xmllint
// validates a document against the copy in tests/logic/data.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "logic/core/logic_fixture.h"

namespace tarnivel::report_test {

// xmllint's complaints; empty when the document is valid.
inline std::string xaf_schema_errors(const std::string& document) {
  const std::string directory = logic_test::make_scratch_dir();
  const std::string path = directory + "/auditfile.xaf";
  std::ofstream(path, std::ios::binary) << document;
  const std::string command = "xmllint --noout --schema " + std::string(TARNIVEL_SOURCE_DIR) +
                              "/tests/logic/data/XmlAuditfileFinancieel4.0.xsd " + path + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "xmllint did not start";
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  std::filesystem::remove_all(directory);
  return status == 0 ? "" : output.empty() ? "xmllint failed" : output;
}

}  // namespace tarnivel::report_test
