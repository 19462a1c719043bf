/*
 * Makes random codes and brings typed ones to a single spelling. Randomness passes through
 * fill_random, which throws when the source fails, so callers never get partly filled bytes.
 * random_code maps those bytes to grouped symbols; normalise_code drops the grouping again.
 */
#include "crypto/codes.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "types/stop.h"

namespace tarnivel {

void fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int count; draw in pieces that fit.
  while (!out.empty()) {
    std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw Stop("the system's random source");
    out = out.subspan(n);
  }
}

std::array<std::uint8_t, 32> random_bytes() {
  std::array<std::uint8_t, 32> bytes;
  fill_random(bytes);
  return bytes;
}

std::string random_code(unsigned groups) {
  const std::size_t target = std::size_t{4} * groups;
  std::string code;
  // Without the test, 0 groups would wrap the unsigned subtraction.
  code.reserve(target + (groups ? groups - 1 : 0));
  std::size_t symbols = 0;
  std::array<std::uint8_t, 32> block;
  while (symbols < target) {
    fill_random(block);
    for (std::uint8_t b : block) {
      // Bytes of 240 and above are skipped so that every symbol is equally likely.
      if (b >= 240 || symbols == target) continue;
      // Placed before symbols 5, 9 and so on, so no dash trails.
      if (symbols > 0 && symbols % 4 == 0) code.push_back('-');
      // Byte 45 gives index 5, "7".
      code.push_back(code_alphabet[b % 20]);
      ++symbols;
    }
  }
  return code;
}

std::string normalise_code(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
      out.push_back(c);
    else if (c >= 'a' && c <= 'z')
      out.push_back(static_cast<char>(c - 'a' + 'A'));
  }
  return out;
}

}  // namespace tarnivel
