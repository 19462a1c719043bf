/*
 * Writes whole lines to the standard streams and flushes them at once. ProgressLine::show decides
 * whether a count is due, by elapsed time on a terminal and by tenths elsewhere, and write formats
 * it. Once the total is reached, further calls are ignored.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace tarnivel {

namespace {

void write_line(std::FILE* stream, const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

std::string mebibytes(std::uint64_t bytes) {
  // Adds half a unit before the shift, so tenths round to the nearest: 1,000,000 bytes give 10,
  // shown as 1.0.
  const std::uint64_t tenths = (bytes * 10 + (1u << 19)) >> 20;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

ProgressLine::ProgressLine(std::string label) : label_(std::move(label)), terminal_(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
  // An unfinished terminal line gets its line feed here, so the next output starts on a fresh
  // line.
  if (open_) write_line(stderr, "");
}

void ProgressLine::show(std::uint64_t done, std::uint64_t total) {
  if (ended_) return;
  const bool end = done >= total;
  if (terminal_) {
    const auto now = std::chrono::steady_clock::now();
    if (!end && open_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    write(done, total);
  } else {
    // The 128-bit product keeps done * 10 from overflowing; a total of zero counts as complete.
    const std::int64_t tenth = total == 0 ? 10 : static_cast<std::int64_t>((static_cast<unsigned __int128>(done) * 10) / total);
    if (!end && tenth == tenth_) return;
    tenth_ = tenth;
    write(done, total);
  }
  ended_ = end;
}

void ProgressLine::write(std::uint64_t done, std::uint64_t total) {
  const std::string text = label_ + ": " + mebibytes(done) + " / " + mebibytes(total) + " MiB";
  const bool end = done >= total;
  if (!terminal_) {
    write_line(stderr, text);
    return;
  }
  std::string line = "\r\033[K" + text;
  if (end) line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  open_ = !end;
}

void print_line(const std::string& text) { write_line(stdout, text); }
void error_line(const std::string& text) { write_line(stderr, text); }

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace tarnivel
