// Posting the next sales invoice into books of 1,000 and of 100,000 posted invoices, on
// the release the product ships and its whole registry of commit hooks: one commit that
// saves a sent invoice of one line, which the hooks give a draft number, a position, an
// invoice number, totals and a booked entry with its own number and ledger lines.
//
// The books are the shipped chart, journals and VAT codes with one client. The first
// invoice is posted through the hooks; the rest are copies of it (their own numbers,
// entries and lines) written straight into the engine, without hooks, in transactions of
// 10,000 invoices, with the number series and draft counter moved on to match. Then the
// engine is opened again with its hooks and the next invoices are posted one commit each.
//
// Printed: the time per posting at each size, with the process's CPU time of it, and
// their ratio (100,000 / 1,000), the median of five rounds in which the two sizes take
// turns; the goals are at most 1.0 ms a posting in books of 1,000 and a ratio of at most
// 1.3: a posting costs what it costs, not more as the year fills up. Each commit flushes
// the log, so on a loaded machine or a slow disk the wall-clock figures are noisy; the CPU
// times hold better. In each round, after the books, the floor of that flush: as many
// appends of a posting's log bytes (the log's growth in the round over its postings in
// books of 1,000) to a file beside the books, each with one write and an fdatasync, room
// reserved ahead as the log reserves it; printed as its time an append, with what the
// posting at 1,000 takes above it.
//
// Environment: TARNIVEL_BENCH_POSTINGS (timed postings per size, default 300),
// TARNIVEL_BENCH_LARGE_ONLY (set: only the books of 100,000, for a profile),
// TARNIVEL_BENCH_SMALL_ONLY (set: only the books of 1,000),
// TARNIVEL_BENCH_TMP (scratch, default /var/tmp).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/files.h"
#include "rounds.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/commit_hooks.h"
#include "logic/registry/registry.h"
#include "release/release_document.h"
#include "release/release_sources.h"
#include "release/shipped_rows.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using namespace bench_support;

constexpr int kBulkPerCommit = 10'000;

Value choice(const FoundTable& table, std::string_view column, std::string_view name) {
  return enum_value(table.table, column, name);
}

std::uint64_t code_id(Engine& engine, std::string_view table, std::string_view code) {
  FoundTable found = table_of(engine, table);
  for (const Row& row : begin_read(engine, system_context()).rows_of_table(found.number))
    if (cell(found.table, row, "code") == Value(Value::Code{std::string(code)})) return row.id;
  fail(std::string(table) + " " + std::string(code) + " is not shipped");
}

// Books of `invoices` posted invoices on the shipped chart, opened with the hooks.
struct PostingBooks {
  Release& release;
  std::string directory = scratch_dir("posting-bench");
  std::shared_ptr<Engine> engine;
  std::uint64_t client = 0;
  std::uint64_t vat_code = 0;
  std::int32_t date = 0;

  PostingBooks(Release& shipped, int invoices) : release(shipped) {
    date = *parse_date("2026-06-01");
    open(true);
    name_and_ship(*engine, release, "Bakkerij");
    {
      FoundTable relations = table_of(*engine, "relation");
      auto w = begin_write(*engine, system_context());
      client = add_row(w, relations.number, make_row(relations.table, {{"name", Value::Text{"Jansen"}}}));
      if (auto committed = commit(std::move(w)); !committed) fail(engine_error_text(committed.error(), &release.tables));
    }
    vat_code = code_id(*engine, "vat_code", "V21");
    const std::uint64_t first = post();
    open(false);
    copy_invoice(first, invoices - 1);
    open(true);
  }
  ~PostingBooks() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }

  void open(bool hooks) {
    engine.reset();
    auto opened = open_engine(directory, "administration", ReleaseSchema{release.version, release.tables, {}},
                              hooks ? make_commit_hook(nullptr, MODULES) : CommitHook{});
    if (!opened) fail(engine_error_text(opened.error()));
    engine = std::move(*opened);
  }

  // Saves a sent invoice of one line of 4 at 12.50 (Quantity and Price cells are scaled
  // by 10^10); the hooks post it. Its id.
  std::uint64_t post() {
    FoundTable documents = table_of(*engine, "sales_document");
    FoundTable lines = table_of(*engine, "sales_line");
    auto w = begin_write(*engine, system_context());
    const std::uint64_t invoice = add_row(w, documents.number,
                                          make_row(documents.table, {{"state", choice(documents, "state", "sent")},
                                                                     {"client", Value::Reference{client}},
                                                                     {"date", Value::Date{date}}}));
    add_row(w, lines.number,
            make_row(lines.table, {{"document", Value::Reference{invoice}}, {"description", Value::Text{"Taarten"}},
                                   {"quantity", Value::Quantity{i128(40'000'000'000)}},
                                   {"price", Value::Price{i128(125'000'000'000)}},
                                   {"vat_code", Value::Reference{vat_code}}}));
    if (auto committed = commit(std::move(w)); !committed) fail(engine_error_text(committed.error(), &release.tables));
    return invoice;
  }

  // Writes `copies` more posted invoices like the one given, numbered on from it, and
  // moves the number series and the draft counter past them.
  void copy_invoice(std::uint64_t invoice, int copies) {
    FoundTable documents = table_of(*engine, "sales_document");
    FoundTable lines = table_of(*engine, "sales_line");
    FoundTable entries = table_of(*engine, "entry");
    FoundTable ledger_lines = table_of(*engine, "ledger_line");
    FoundTable series = table_of(*engine, "number_series");
    FoundTable settings = table_of(*engine, "settings");
    auto reader = begin_read(*engine, system_context());
    const Row document = *reader.get_row(documents.number, invoice);
    const std::uint64_t entry_id = cell(documents.table, document, "entry").get<Value::Reference>().id;
    const Row entry = *reader.get_row(entries.number, entry_id);
    const std::vector<Row> line_rows = reader.find_by_index(lines.number, "document",
                                                            std::vector<Value>{Value::Reference{invoice}});
    const std::vector<Row> booked = reader.find_by_index(ledger_lines.number, "entry",
                                                         std::vector<Value>{Value::Reference{entry_id}});
    const auto invoice_number = cell(documents.table, document, "number").get<Value::SerialNumber>();
    const auto entry_number = cell(entries.table, entry, "number").get<Value::SerialNumber>();
    if (line_rows.size() != 1 || booked.size() != 3) fail("the first invoice was not posted as expected");

    auto serial = [](const Value::SerialNumber& like, std::uint64_t number) {
      const auto digits = static_cast<std::uint8_t>(std::to_string(number).size());
      return Value::SerialNumber{like.series, number, std::max<std::uint8_t>(like.width, digits)};
    };
    auto with = [](const Table& table, std::vector<Value> values, std::string_view column, Value value) {
      set_cell(table, values, column, std::move(value));
      return values;
    };
    for (int done = 0; done < copies;) {
      auto w = begin_write(*engine, system_context());
      for (int k = 0; k < kBulkPerCommit && done < copies; ++k, ++done) {
        const std::uint64_t number = 2 + static_cast<std::uint64_t>(done);
        std::vector<Value> e = with(entries.table, entry.values, "number", serial(entry_number, number));
        const std::uint64_t new_entry = add_row(w, entries.number, e);
        std::vector<Value> d = with(documents.table, document.values, "number", serial(invoice_number, number));
        d = with(documents.table, std::move(d), "draft_number", Value::Integer{static_cast<std::int64_t>(number)});
        d = with(documents.table, std::move(d), "entry", Value::Reference{new_entry});
        const std::uint64_t new_document = add_row(w, documents.number, std::move(d));
        auto source = cell(entries.table, entry, "source");
        if (source.is<Value::AnyReference>()) {
          auto pointed = source.get<Value::AnyReference>();
          pointed.id = new_document;
          change_row(w, entries.number, new_entry, w.get_row(entries.number, new_entry)->tx,
                     with(entries.table, std::move(e), "source", pointed));
        }
        add_row(w, lines.number, with(lines.table, line_rows[0].values, "document", Value::Reference{new_document}));
        for (const Row& line : booked) {
          std::vector<Value> l = with(ledger_lines.table, line.values, "entry", Value::Reference{new_entry});
          const Value& held = cell(ledger_lines.table, line, "document");
          if (held.is<Value::AnyReference>()) {
            auto pointed = held.get<Value::AnyReference>();
            pointed.id = new_document;
            l = with(ledger_lines.table, std::move(l), "document", pointed);
          }
          add_row(w, ledger_lines.number, std::move(l));
        }
      }
      if (auto committed = commit(std::move(w)); !committed) fail(engine_error_text(committed.error(), &release.tables));
    }

    auto w = begin_write(*engine, system_context());
    const Value next = Value::Integer{static_cast<std::int64_t>(copies) + 2};
    for (const Row& row : w.rows_of_table(series.number)) {
      const std::string code(cell_text(cell(series.table, row, "code")));
      if (code + "-" == invoice_number.series || code + "-" == entry_number.series)
        set_row_column(w, series, row.id, "next", next);
    }
    set_row_column(w, settings, 1, "next_draft_number", next);
    if (auto committed = commit(std::move(w)); !committed) fail(engine_error_text(committed.error(), &release.tables));
  }
};

struct PostingTime {
  double wall = 0;    // microseconds per posting
  double cpu = 0;     // of them, the process's CPU time (every thread)
  double system = 0;  // and of that, the time in the system
};

// The time per posting over `postings` commits.
PostingTime time_postings(PostingBooks& books, int postings) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_micros();
  const double system_start = process_system_micros();
  for (int i = 0; i < postings; ++i) books.post();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return {spent.count() / postings, (process_cpu_micros() - cpu_start) / postings,
          (process_system_micros() - system_start) / postings};
}

// A log's flush with nothing else: appends to a file of its own, each written with one
// write and flushed with fdatasync, with room reserved a MiB ahead (the log's own step)
// so that, as in the log, an append grows the file's length within blocks it has.
class FlushFloor {
 public:
  explicit FlushFloor(const std::string& directory) {
    auto file = File::create_new(directory + "/flush-floor");
    if (!file) fail("the floor's file: " + file.error());
    file_.emplace(std::move(*file));
  }

  // Microseconds an append of `bytes`, over `appends` of them.
  double time_appends(std::size_t bytes, int appends) {
    const std::string record(bytes, 'x');
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < appends; ++i) {
      if (offset_ + bytes > reserved_) {
        if (!file_->reserve(reserved_, kReservedAhead)) fail("the floor's room could not be reserved");
        reserved_ += kReservedAhead;
      }
      if (!file_->write_at(offset_, record) || !file_->sync_data()) fail("the floor's append failed");
      offset_ += bytes;
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / appends;
  }

 private:
  static constexpr std::uint64_t kReservedAhead = std::uint64_t{1} << 20;
  std::optional<File> file_;
  std::uint64_t offset_ = 0;
  std::uint64_t reserved_ = 0;
};

// The number and entry of the last invoice, to show that numbering carried on.
std::string last_number(PostingBooks& books) {
  FoundTable documents = table_of(*books.engine, "sales_document");
  auto reader = begin_read(*books.engine, system_context());
  auto rows = reader.rows_of_table(documents.number);
  const auto& number = cell(documents.table, rows.back(), "number");
  if (!number.is<Value::SerialNumber>()) return "(none)";
  const auto& serial = number.get<Value::SerialNumber>();
  std::string digits = std::to_string(serial.number);
  if (digits.size() < serial.width) digits.insert(0, serial.width - digits.size(), '0');
  return serial.series + digits;
}

}  // namespace
}  // namespace tarnivel

int main() {
  using namespace tarnivel;
  using namespace tarnivel::bench_support;
  const int postings = env_number("TARNIVEL_BENCH_POSTINGS", 300);
  Release release = shipped_release();
  const int sizes[2] = {1'000, 100'000};
  // TARNIVEL_BENCH_LARGE_ONLY=1 runs only the large books, TARNIVEL_BENCH_SMALL_ONLY=1
  // only the small ones (for a profile).
  const int first = std::getenv("TARNIVEL_BENCH_LARGE_ONLY") ? 1 : 0;
  const int last = std::getenv("TARNIVEL_BENCH_SMALL_ONLY") ? 1 : 2;
  std::unique_ptr<PostingBooks> books[2];
  double building[2] = {};
  for (int i = first; i < last; ++i) {
    const auto built = std::chrono::steady_clock::now();
    books[i] = std::make_unique<PostingBooks>(release, sizes[i]);
    building[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count();
  }
  // The build leaves its pages to the kernel's writeback, which would otherwise run
  // during the timed postings (hundreds of MiB at 100,000) and slow their log flushes.
  ::sync();
  for (int i = first; i < last; ++i)
    for (int k = 0; k < 10; ++k) books[i]->post();  // warming up

  // The two sizes take turns in rounds, so that a machine whose cores or disk slow down
  // for seconds at a time weighs on both alike; the ratio is the median of the rounds'.
  constexpr int kRounds = 5;
  PostingTime per_posting[2] = {};
  std::vector<double> round_ratios;
  std::optional<FlushFloor> floor;
  if (first == 0) floor.emplace(books[0]->directory);
  double floor_per_append = 0;
  double log_bytes_per_posting = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int these = postings / kRounds + (round < postings % kRounds ? 1 : 0);
    if (these == 0) continue;
    PostingTime in_round[2] = {};
    std::uintmax_t log_before = 0;
    std::size_t round_log_bytes = 0;  // a posting's, in books of 1,000
    if (floor) log_before = bytes_under(books[0]->directory + "/log");
    for (int i = first; i < last; ++i) {
      in_round[i] = time_postings(*books[i], these);
      if (i == 0 && floor) round_log_bytes = (bytes_under(books[0]->directory + "/log") - log_before) / these;
      per_posting[i].wall += in_round[i].wall * these / postings;
      per_posting[i].cpu += in_round[i].cpu * these / postings;
      per_posting[i].system += in_round[i].system * these / postings;
    }
    if (in_round[0].wall > 0 && in_round[1].wall > 0) round_ratios.push_back(in_round[1].wall / in_round[0].wall);
    if (floor && round_log_bytes > 0) {
      floor_per_append += floor->time_appends(round_log_bytes, these) * these / postings;
      log_bytes_per_posting += static_cast<double>(round_log_bytes) * these / postings;
    }
  }
  for (int i = first; i < last; ++i)
    std::printf(
        "  %7d posted invoices: %8.0f us per posting, %6.0f us CPU of which %4.0f in the system (%d postings in %d "
        "rounds; books built in %.1f s; last %s)\n",
        sizes[i], per_posting[i].wall, per_posting[i].cpu, per_posting[i].system, postings, kRounds, building[i],
        last_number(*books[i]).c_str());
  if (!round_ratios.empty()) {
    std::printf("\nposting at 100,000 / at 1,000 (time per posting), rounds:");
    for (double r : round_ratios) std::printf(" %.2f", r);
    const double ratio = bench_rounds::median(round_ratios);
    std::printf("  median %.2f  goal <= 1.30 (CPU over all rounds %.2f)\n", ratio,
                per_posting[1].cpu / per_posting[0].cpu);
    std::printf("ratio posting_100000_vs_1000 %.2f goal <=1.3\n", ratio);
  }
  if (floor_per_append > 0) {
    std::printf(
        "the floor of a posting's flush: %.0f us an append of %.0f bytes (one write and an fdatasync, as many, in turn "
        "with the postings); the posting at 1,000 takes %.0f us above it (its CPU time: %.0f us)\n",
        floor_per_append, log_bytes_per_posting, per_posting[0].wall - floor_per_append, per_posting[0].cpu);
  }
  if (!round_ratios.empty()) {
    std::printf("ratio posting_at_1000_ms %.2f goal <=1.0\n", per_posting[0].wall / 1000);
  }
  return 0;
}
