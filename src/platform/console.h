// Lines for the operator: one text and a line feed, flushed at once, on the standard
// output (what a command reports) or the error output (what failed in the background).
#pragma once

#include <string>

namespace tarnivel {

void print_line(const std::string& text);
void error_line(const std::string& text);

}  // namespace tarnivel
