/*
 * Encodes a label by copying its ASCII characters out first and then describing where each other
 * character is inserted, in rising order of code point. Each insertion is written as one number,
 * delta, in digits of varying weight, and adapt retunes the digit thresholds after it.
 * PositionCounter supplies the part of delta that depends on position, which is right only if
 * positions are marked after their own code point has been handled.
 */
#include "types/punycode.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tarnivel {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTmin = 1;
constexpr std::uint32_t kTmax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
constexpr const char* kTooLong = "a label too long to encode";

char encode_digit(std::uint32_t d) {
  return d < 26 ? static_cast<char>('a' + d) : static_cast<char>('0' + (d - 26));
}

// Returns the bias for the next number. The loop scales delta down until it is at most 455, that
// is 35 * 26 / 2, adding 36 for each division by 35. num_points must not be zero; the caller
// passes handled + 1.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

std::vector<std::uint32_t> decode_utf8(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Moves i past at least one byte, and gives a negative c for an ill-formed sequence.
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? 0xFFFDu : static_cast<std::uint32_t>(c));
  }
  return out;
}

// Counts marked positions in a range in logarithmic time (a Fenwick tree).
class PositionCounter {
 public:
  // The tree counts from 1, so position p lives at index p + 1 and index 0 stays unused.
  explicit PositionCounter(std::uint32_t size) : tree_(static_cast<std::size_t>(size) + 1, 0) {}
  void mark(std::uint32_t position) {
    // The masked term is the lowest set bit of i. Marking position 4 touches indexes 5, 6, 8 and
    // so on; prefix(6) then reads 6 and 4 and finds the mark at 6.
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // Marked positions in [from, to).
  std::uint32_t count(std::uint32_t from, std::uint32_t to) const { return prefix(to) - prefix(from); }

 private:
  std::uint32_t prefix(std::uint32_t end) const {
    std::uint32_t sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  std::vector<std::uint32_t> tree_;
};

}  // namespace

// The encoding loop of RFC 3492, section 6.3. Where the RFC rescans the whole label
// for every code point value to count the positions holding smaller code points, this
// counts them with a PositionCounter, so that a long label of many distinct code
// points costs n log n rather than n squared. Output and overflow are the RFC's.
std::expected<std::string, std::string> encode_punycode_label(std::string_view label) {
  const std::vector<std::uint32_t> input = decode_utf8(label);
  if (input.size() >= kMax) return std::unexpected(std::string(kTooLong));
  const auto input_length = static_cast<std::uint32_t>(input.size());

  std::string output;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;  // (code point, position)
  PositionCounter smaller(input_length);  // positions whose code point is below n
  for (std::uint32_t i = 0; i < input_length; ++i) {
    if (input[i] < 0x80) {
      output.push_back(static_cast<char>(input[i]));
      smaller.mark(i);
    } else {
      pending.emplace_back(input[i], i);
    }
  }
  // Brings equal code points together with their positions rising, which the group loop and its
  // cursor `from` rely on.
  std::sort(pending.begin(), pending.end());
  const auto basic = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basic;
  if (basic > 0) output.push_back('-');

  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  const auto add = [&delta](std::uint32_t amount) {
    // Compared by subtraction, because delta + amount could itself wrap.
    if (amount > kMax - delta) return false;
    delta += amount;
    return true;
  };
  for (std::size_t next = 0; next < pending.size();) {
    const std::uint32_t m = pending[next].first;
    // m is never below n: the pending code points start at 128, and n ends each round one above
    // the group just handled. The division tests the product before it is formed.
    if (m - n > (kMax - delta) / (handled + 1)) return std::unexpected(std::string(kTooLong));
    delta += (m - n) * (handled + 1);
    n = m;
    std::size_t end = next;
    while (end < pending.size() && pending[end].first == m) ++end;
    std::uint32_t from = 0;
    for (std::size_t j = next; j < end; ++j) {
      const std::uint32_t position = pending[j].second;
      // Counts smaller code points since the previous insertion only, as delta restarted at zero
      // there. For "bücher" delta is (252 - 128) * 6 + 1 = 745, written as the digits 10, 21 and
      // 0, so the output is "bcher-kva".
      if (!add(smaller.count(from, position))) return std::unexpected(std::string(kTooLong));
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        // The threshold is k - bias held between 1 and 26. A remainder below it is the last digit,
        // which is how a decoder sees the number end.
        const std::uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
        if (q < t) break;
        output.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      output.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
      from = position + 1;
    }
    // The smaller code points behind the group's last position count towards the next code point's
    // first delta.
    if (!add(smaller.count(from, input_length))) return std::unexpected(std::string(kTooLong));
    // Marked only now, since these code points fall below n once it moves on; earlier marks would
    // count the group against itself.
    for (std::size_t j = next; j < end; ++j) smaller.mark(pending[j].second);
    if (!add(1)) return std::unexpected(std::string(kTooLong));
    ++n;
    next = end;
  }
  return output;
}

}  // namespace tarnivel
