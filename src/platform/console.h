// Lines for the operator: one text and a line feed, flushed at once, on the standard
// output (what a command reports) or the error output (what failed in the background).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnivel {

void print_line(const std::string& text);
void error_line(const std::string& text);

// The progress of a long command, as "label: done / total MiB", on the standard error so
// that the standard output stays what scripts read. On a terminal it is one line,
// rewritten in place at most ten times a second and once at the end; otherwise (a file, a pipe, the service's journal) a plain line at the
// first count, at each further tenth of the total and at the end.
class ProgressLine {
 public:
  explicit ProgressLine(std::string label);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Bytes done out of total; done reaching total ends the line.
  void show(std::uint64_t done, std::uint64_t total);

 private:
  void write(std::uint64_t done, std::uint64_t total);
  std::string label_;
  bool terminal_ = false;
  bool open_ = false;   // a terminal line is shown and not yet ended
  bool ended_ = false;
  std::int64_t tenth_ = -1;
  std::chrono::steady_clock::time_point last_{};
};

// Ends the process at once with the exit code, after flushing both streams; nothing else
// runs (no destructors, which threads still at work might race).
[[noreturn]] void end_process(int code);

}  // namespace tarnivel
