// Lines for the operator: one text and a line feed, flushed at once, on the standard
// output (what a command reports) or the error output (what failed in the background).
#pragma once

#include <string>

namespace tarnivel {

void print_line(const std::string& text);
void error_line(const std::string& text);

// Ends the process at once with the exit code, after flushing both streams; nothing else
// runs (no destructors, which threads still at work might race).
[[noreturn]] void end_process(int code);

}  // namespace tarnivel
