// The command line: `tarnivel-server <command> [options]`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/state/exposure.h"

namespace tarnivel {

struct ServerOptions {
  std::string dir;  // default_server_directory() unless --dir
  std::uint16_t port = 4730;
  bool port_given = false;  // --port was among the words
  std::optional<std::string> release;
  std::optional<std::string> seed;
  bool dev = false;
  bool service = false;
  McpExposure mcp = McpExposure::Off;
  std::vector<std::string> mcp_origins;
  std::optional<std::string> domain;
  std::optional<std::string> acme;
  // Where an administration's owner may choose a backup folder (at or below it); none:
  // only a server administrator chooses one outside the server directory.
  std::optional<std::string> owner_backups;
  std::vector<std::string> positionals;
};

// Help: --help or -h among the options (or as the command word), which prints the usage
// and nothing else. Version: --version (with --release at most), which prints the
// release's and the code's versions.
enum class CommandWord { Install, Run, Recover, Verify, Rechain, Backup, Restore, Help, Version };

struct ParsedCommand {
  CommandWord command;
  ServerOptions options;
};

// The fixed usage text, lines joined by line feeds, none after the last.
const std::string& usage_text();

// A --port value: decimal digits after at most one "+", 1 to 65535; none otherwise.
std::optional<std::uint16_t> parse_port(const std::string& text);

// Checks a --domain value: the folded name, or the check's message.
using DomainCheck = std::function<std::expected<std::string, std::string>(const std::string&)>;

// Parses the words after the program's name. Option errors come before an unknown
// command word; the error is the text to print. Each command takes exactly the words
// its usage line lists (`run` also --service): a word beginning with "-" that names no
// option (other than "-h") fails with "unknown option " + word, an option the command
// does not list with "unknown option " + word + " for " + command, and a positional
// word the command does not take with "unexpected argument " + word (followed by
// "; did you mean --dir " + word + "?" when it names a directory), each followed by a
// line feed and the usage: a mistyped word must never let a command act on its
// defaults. Every refusal is one line of reason, a line feed and the usage: an empty
// option value (": an empty value"), a bad --port, --mcp, --domain or --owner-backups,
// an option without its value (" needs a value"), an empty positional word ("an empty
// argument names nothing"), no command word ("a command is
// needed"), an unknown one ("unknown command " + word), restore without its one
// positional word ("restore needs the <backup> to put back").
std::expected<ParsedCommand, std::string> parse_command_line(const std::vector<std::string>& words,
                                                             const DomainCheck& check_domain);

// The paths the options name, checked before a command reads or writes anything: --dir
// names a directory or nothing yet, --release and --seed a file. The refusal, with the
// usage, names the option and the path.
std::expected<void, std::string> check_named_paths(const ServerOptions& options);

// The words that give a run the same exposure: --mcp, --mcp-origin..., --domain, --acme,
// --owner-backups.
std::vector<std::string> exposure_arguments(const ServerOptions& options);

}  // namespace tarnivel
