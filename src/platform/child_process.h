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
// output + its standard error when it exits other than 0 (invalid UTF-8 replaced).
std::expected<void, std::string> run_command(const Command& command);

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(const std::string& bytes);

}  // namespace tarnivel
