#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace tarnivel::sha256_test
