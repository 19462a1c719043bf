// What the tests of every layer share: a fresh directory for one test, under
// $TARNIVEL_TEST_TMP (or /tmp), and the message of a Stop.
#pragma once

#include <cstdint>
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

// A fresh directory on a memory file system when there is one (where a flush costs
// nothing: for tests that open many copies of a disk), else as make_test_dir.
inline std::string make_memory_test_dir(const std::string& prefix = "t") {
  if (is_directory("/dev/shm")) {
    std::string tmpl = "/dev/shm/tarnivel-" + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) return tmpl;
  }
  return make_test_dir(prefix);
}

// A number from the environment (a test's knob, such as its rounds), or the fallback.
inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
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
