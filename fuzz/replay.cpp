// Runs every kept input of every fuzz target through its entry, as built for the test
// suite: fuzz_replay <corpus root>. Each target must have a directory of inputs there.
// Fails (exit 1) on a target without inputs; a fault fails as the fault does.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace tarnivel::fuzz {
std::map<std::string, Entry>& registered_targets();
}

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_replay <corpus root>\n");
    return 2;
  }
  const fs::path root = argv[1];
  int failures = 0;
  for (const auto& [name, entry] : tarnivel::fuzz::registered_targets()) {
    const fs::path dir = root / name;
    std::vector<fs::path> inputs;
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(dir, ec))
      if (file.is_regular_file()) inputs.push_back(file.path());
    if (inputs.empty()) {
      std::fprintf(stderr, "%s: no inputs under %s\n", name.c_str(), dir.c_str());
      ++failures;
      continue;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
      std::ifstream in(input, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%s: %zu inputs\n", name.c_str(), inputs.size());
  }
  return failures == 0 ? 0 : 1;
}
