// What the tests of every layer share: a fresh directory for one test, under the run's
// scratch root, and the message of a Stop.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "types/stop.h"

namespace tarnivel {

namespace test_dir_detail {

// The root this test process made for itself: removed with everything in it when the
// process ends with every test passed, kept (and named) when one failed, to be looked at.
struct OwnRoot {
  std::string path;
  ~OwnRoot() {
    if (path.empty()) return;
    const testing::UnitTest* run = testing::UnitTest::GetInstance();
    if (run != nullptr && run->Passed()) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    } else {
      std::fprintf(stderr, "the failed tests' files: %s\n", path.c_str());
    }
  }
};

}  // namespace test_dir_detail

// Where the tests' directories go: $TARNIVEL_TEST_TMP when the caller gives one (it is
// the caller's to remove: scripts/test makes one a run and removes it when the run
// passes); else a root of this process's own under $TMPDIR (or /tmp), so that tests run
// by hand or by ctest alone leave nothing behind once they pass. The root is passable by
// other accounts (not listable): the tests that step down from root to a service account
// reach their directories under it.
inline const std::string& test_root() {
  static test_dir_detail::OwnRoot own;
  static const std::string root = [] {
    if (const char* given = std::getenv("TARNIVEL_TEST_TMP"); given != nullptr && *given != 0) {
      (void)make_directories(given);
      return std::string(given);
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tarnivel-tests-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
    (void)::chmod(tmpl.c_str(), 0711);
    own.path = tmpl;
    return tmpl;
  }();
  return root;
}

// A fresh directory under test_root(), its name beginning with `prefix`.
inline std::string make_test_dir(const std::string& prefix = "t") {
  std::string tmpl = test_root() + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  return tmpl;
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
