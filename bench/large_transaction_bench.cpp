// One write transaction of 10,000 and one of 100,000 inserted rows, on the release the
// product ships and its whole registry of commit hooks, each into fresh books: a fifth
// relations, a tenth products, and the rest sent invoices of one line each, which the
// hooks number, total and book (an entry with its ledger lines per invoice) in the same
// commit. This is what a seed, a large import or a migration asks of one commit.
//
// Printed: the time of each transaction (its row writes and its commit), with the
// process's CPU time, and the ratio of the large to the small one, in three rounds of a
// small one, the large one and a small one again; the goal is at most 12 for ten times
// the rows (the median of the rounds' ratios): a transaction's cost grows with what it
// writes.
//
// Environment: TARNIVEL_BENCH_SMALL_ROWS (default 10,000; the large one is ten times as
// many), TARNIVEL_BENCH_TMP (scratch, default /var/tmp).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "rounds.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/commit_hooks.h"
#include "logic/registry/registry.h"
#include "release/release_document.h"
#include "release/shipped_rows.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using namespace bench_support;

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of the process's CPU time
  std::uint64_t written = 0;
};

// A prefix and a number, appended rather than through `literal + std::string&&`, which
// g++ 12 at -O2 wrongly warns may overlap.
std::string numbered(std::string_view prefix, int i) {
  std::string text(prefix);
  text += std::to_string(i);
  return text;
}

// Fresh books on the shipped release with its rows, then one transaction of `rows`
// inserted rows, committed through the hooks.
Timing one_transaction(Release& release, int rows) {
  const std::string directory = scratch_dir("large-transaction-bench");
  Timing timing;
  {
    auto opened = open_engine(directory, "administration", ReleaseSchema{release.version, release.tables, {}},
                              make_commit_hook(nullptr, MODULES));
    if (!opened) fail(engine_error_text(opened.error()));
    std::shared_ptr<Engine> engine = std::move(*opened);
    name_and_ship(*engine, release, "Groothandel");

    FoundTable relations = table_of(*engine, "relation");
    FoundTable products = table_of(*engine, "product");
    FoundTable documents = table_of(*engine, "sales_document");
    FoundTable lines = table_of(*engine, "sales_line");
    std::uint64_t vat_code = 0;
    {
      FoundTable codes = table_of(*engine, "vat_code");
      for (const Row& row : begin_read(*engine, system_context()).rows_of_table(codes.number))
        if (cell(codes.table, row, "code") == Value(Value::Code{"V21"})) vat_code = row.id;
      if (vat_code == 0) fail("vat code V21 is not shipped");
    }
    const std::int32_t first_day = *parse_date("2026-03-01");
    const int relation_count = rows / 5;
    const int product_count = rows / 10;
    const int invoice_count = (rows - relation_count - product_count) / 2;

    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_micros();
    auto w = begin_write(*engine, system_context());
    std::vector<std::uint64_t> relation_ids, product_ids;
    for (int i = 0; i < relation_count; ++i)
      relation_ids.push_back(add_row(w, relations.number,
                                     make_row(relations.table, {{"kind", enum_value(relations.table, "kind", "client")},
                                                                {"name", Value::Text{numbered("Klant ", i)}}})));
    for (int i = 0; i < product_count; ++i)
      product_ids.push_back(add_row(w, products.number,
                                    make_row(products.table, {{"code", Value::Code{numbered("P", i)}},
                                                              {"name", Value::Text{numbered("Product ", i)}},
                                                              {"vat_code", Value::Reference{vat_code}},
                                                              {"sales_price", Value::Price{i128(125'000'000'000)}}})));
    for (int i = 0; i < invoice_count; ++i) {
      const std::uint64_t invoice = add_row(
          w, documents.number,
          make_row(documents.table,
                   {{"state", enum_value(documents.table, "state", "sent")},
                    {"client", Value::Reference{relation_ids[static_cast<std::size_t>(i % relation_count)]}},
                    {"date", Value::Date{first_day + i % 28}}}));
      add_row(w, lines.number,
              make_row(lines.table,
                       {{"document", Value::Reference{invoice}},
                        {"product", Value::Reference{product_ids[static_cast<std::size_t>(i % product_count)]}},
                        {"description", Value::Text{"Taart"}},
                        {"quantity", Value::Quantity{i128(20'000'000'000)}},
                        {"price", Value::Price{i128(125'000'000'000)}},
                        {"vat_code", Value::Reference{vat_code}}}));
    }
    if (w.refusal()) fail(engine_error_text(*w.refusal(), &release.tables));
    if (auto committed = commit(std::move(w)); !committed) fail(engine_error_text(committed.error(), &release.tables));
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    timing.wall = spent.count();
    timing.cpu = (process_cpu_micros() - cpu_start) / 1e6;

    // Every invoice was booked: one entry each besides what the shipped rows hold.
    FoundTable entries = table_of(*engine, "entry");
    timing.written = begin_read(*engine, system_context()).rows_of_table(entries.number).size();
    if (timing.written < static_cast<std::uint64_t>(invoice_count)) fail("the invoices were not booked");
  }
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
  return timing;
}

}  // namespace
}  // namespace tarnivel

int main() {
  using namespace tarnivel;
  using namespace tarnivel::bench_support;
  const int small = env_number("TARNIVEL_BENCH_SMALL_ROWS", 10'000);
  Release release = shipped_release();
  const int sizes[2] = {small, small * 10};
  // Rounds of the small transaction, the large one, and the small one again, the ratio
  // the large one's over the mean of the two small ones around it, and the figure the
  // median of the rounds': a machine that slows or speeds up for seconds at a time then
  // weighs on both alike, as it does not on one small transaction of 0.4 s beside one
  // large of 4 s after it.
  constexpr int kRounds = 3;
  std::vector<double> ratios, cpu_ratios;
  auto print = [&](int round, int rows, const Timing& t) {
    std::printf("  round %d: one transaction of %7d inserted rows: %7.2f s, %7.2f s CPU (%llu entries booked)\n", round,
                rows, t.wall, t.cpu, static_cast<unsigned long long>(t.written));
  };
  for (int round = 0; round < kRounds; ++round) {
    const Timing before = one_transaction(release, sizes[0]);
    print(round, sizes[0], before);
    const Timing large = one_transaction(release, sizes[1]);
    print(round, sizes[1], large);
    const Timing after = one_transaction(release, sizes[0]);
    print(round, sizes[0], after);
    ratios.push_back(large.wall / ((before.wall + after.wall) / 2));
    cpu_ratios.push_back(large.cpu / ((before.cpu + after.cpu) / 2));
    std::printf("  round %d: ten times the rows / the rows %.2f (CPU %.2f)\n", round, ratios.back(), cpu_ratios.back());
  }
  const double ratio = bench_rounds::median(ratios);
  std::printf("\nten times the rows / the rows (time, the median of %d rounds)  ratio %.2f  goal <= 12 (CPU %.2f)\n",
              kRounds, ratio, bench_rounds::median(cpu_ratios));
  std::printf("ratio large_transaction_10x_rows %.2f goal <=12\n", ratio);
  return 0;
}
