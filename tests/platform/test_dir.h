// A fresh directory for one test, under $TARNIVEL_TEST_TMP (or /tmp).
#pragma once

#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace tarnivel {

inline std::string make_test_dir(const std::string& prefix = "t") {
  const char* base = std::getenv("TARNIVEL_TEST_TMP");
  std::string root = base ? base : "/tmp";
  (void)make_directories(root);
  std::string tmpl = root + "/" + prefix + "-XXXXXX";
  return mkdtemp(tmpl.data());
}

}  // namespace tarnivel
