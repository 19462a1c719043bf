// Running a child process to its end with its output captured.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tarnivel {

struct Command {
  std::string program;  // looked up on PATH when it has no slash
  std::vector<std::string> args;
};

// The program and each argument as a quoted, escaped string literal, separated by
// single blanks: "systemctl" "enable" "--now" "tarnivel".
std::string render_command(const Command& command);

// Runs the command and waits for its end. Fails with the rendering + ": " + the
// system's text when it cannot start, and with the rendering + ": " + its standard
// output + its standard error when it exits other than 0 (ill-formed UTF-8 repaired by
// decode_utf8_lossy).
std::expected<void, std::string> run_command(const Command& command);

}  // namespace tarnivel
