#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "types/hex.h"

namespace tarnivel::sha256_test {
namespace {

// One hasher fed a script: each step either adds a piece or finishes. Every finish must
// give the one-shot digest of the pieces since the start or the previous finish.
struct Script {
  const char* name;
  std::vector<std::string> steps;  // "|" finishes, anything else is a piece
};

TEST(Sha256Incremental, EachFinishDigestsThePiecesSinceThePreviousOne) {
  const std::string block(64, 'b');  // a whole compression block, then a partial one
  const std::vector<Script> scripts = {
      {"nothing", {"|"}},
      {"one piece", {"abc", "|"}},
      {"pieces across a block", {block, "x", block + "yz", "|"}},
      {"used again after a finish", {"first", "|", "second", "|"}},
      {"two finishes in a row", {"abc", "|", "|"}},
      {"three digests", {"a", "|", block, "|", "", "c", "|"}},
  };
  for (const Script& script : scripts) {
    Sha256 hasher;
    std::string since;
    int finishes = 0;
    for (const std::string& step : script.steps) {
      if (step == "|") {
        EXPECT_EQ(hasher.finish(), sha256(since)) << script.name << ", finish " << finishes;
        since.clear();
        ++finishes;
      } else {
        hasher.update(step);
        since += step;
      }
    }
  }
}

// Contexts are kept per thread and used again: neither a hasher left in the middle of a
// digest nor one ended on another thread than the one that made it leaves anything in
// the digests made after it.
TEST(Sha256Incremental, AKeptContextStartsEachDigestAfresh) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  auto hex = [](const Digest& d) { return to_hex(d); };
  for (int round = 0; round < 3; ++round) {
    {
      // Left unfinished, finished (more of them than a thread keeps), and finished then
      // fed again.
      std::vector<std::unique_ptr<Sha256>> abandoned;
      for (int i = 0; i < 15; ++i) {
        abandoned.push_back(std::make_unique<Sha256>());
        abandoned.back()->update("left behind");
        if (i % 3 == 0) continue;
        (void)abandoned.back()->finish();
        if (i % 3 == 2) abandoned.back()->update("and again");
      }
    }
    EXPECT_EQ(hex(sha256(std::string_view("abc"))), abc) << "round " << round;
    Sha256 hasher;
    hasher.update("a");
    hasher.update("bc");
    EXPECT_EQ(hex(hasher.finish()), abc) << "round " << round;
  }
  // Made here, ended on a thread that then ends itself, with its own kept contexts.
  auto moved = std::make_unique<Sha256>();
  moved->update("x");
  std::string on_thread;
  std::thread([&] {
    moved.reset();
    Sha256 there;
    there.update("abc");
    on_thread = hex(there.finish());
  }).join();
  EXPECT_EQ(on_thread, abc);
  EXPECT_EQ(hex(sha256(std::string_view("abc"))), abc);
}

}  // namespace
}  // namespace tarnivel::sha256_test
