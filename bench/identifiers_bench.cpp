// Checking identifiers: the common kinds, and a domain name of one long label of many
// distinct code points, whose encoding must stay near linear in its length.
#include <benchmark/benchmark.h>

#include <string>

#include "types/identifiers.h"

namespace tarnivel {
namespace {

void BM_CheckIban(benchmark::State& state) {
  const IdentifierKind* kind = find_identifier_kind("Iban");
  for (auto _ : state) benchmark::DoNotOptimize(check_identifier(*kind, " nl91 abna 0417 1643 00"));
}
BENCHMARK(BM_CheckIban);

void BM_CheckEmail(benchmark::State& state) {
  const IdentifierKind* kind = find_identifier_kind("Email");
  for (auto _ : state) benchmark::DoNotOptimize(check_identifier(*kind, " Jan.Jansen@Example.NL "));
}
BENCHMARK(BM_CheckEmail);

void BM_CheckPeppolId(benchmark::State& state) {
  const IdentifierKind* kind = find_identifier_kind("PeppolId");
  for (auto _ : state) benchmark::DoNotOptimize(check_identifier(*kind, "9944:nl806053449b01"));
}
BENCHMARK(BM_CheckPeppolId);

// A label of `range` distinct code points of the supplementary planes.
void BM_CheckLongDomainLabel(benchmark::State& state) {
  std::string label;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const char32_t c = 0x10000 + static_cast<char32_t>(i);
    label.push_back(static_cast<char>(0xF0 | (c >> 18)));
    label.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    label.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    label.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  const std::string text = label + ".nl";
  const IdentifierKind* kind = find_identifier_kind("DomainName");
  for (auto _ : state) benchmark::DoNotOptimize(check_identifier(*kind, text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckLongDomainLabel)->RangeMultiplier(8)->Range(64, 262144)->Complexity();

}  // namespace
}  // namespace tarnivel

BENCHMARK_MAIN();
