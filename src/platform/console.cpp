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

}  // namespace

void print_line(const std::string& text) { write_line(stdout, text); }
void error_line(const std::string& text) { write_line(stderr, text); }

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace tarnivel
