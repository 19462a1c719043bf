// What the tests of every layer share: a fresh directory for one test, under
// $TARNIVEL_TEST_TMP (or /tmp), and the message of a Stop.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"
#include "types/stop.h"

namespace tarnivel {

inline std::string make_test_dir(const std::string& prefix = "t") {
  const char* base = std::getenv("TARNIVEL_TEST_TMP");
  std::string root = base ? base : "/tmp";
  (void)make_directories(root);
  std::string tmpl = root + "/" + prefix + "-XXXXXX";
  return mkdtemp(tmpl.data());
}

// A fresh directory, removed with everything in it when the test ends.
struct ScratchDir {
  std::string path = make_test_dir("scratch");
  ScratchDir() = default;
  ScratchDir(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return join_path(path, name); }
};

// The message of the Stop that `f` throws; "(no stop)" when it returns.
inline std::string stop_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Stop& s) {
    return s.message();
  }
  return "(no stop)";
}

}  // namespace tarnivel
