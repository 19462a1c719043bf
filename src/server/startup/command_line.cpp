#include "server/startup/command_line.h"

#include <algorithm>
#include <filesystem>
#include <span>

#include "platform/environment.h"
#include "platform/files.h"

namespace tarnivel {

const std::string& usage_text() {
  static const std::string text =
      "tarnivel-server install  [--release <file>] [--dir <dir>] [--port <port>] [--dev] [--seed <file>] [<exposure>]\n"
      "tarnivel-server run      [--release <file>] [--dir <dir>] [--port <port>] [--dev] [--seed <file>] [<exposure>]\n"
      "tarnivel-server recover  [--release <file>] [--dir <dir>] [--port <port>]\n"
      "tarnivel-server verify   [--dir <dir>]\n"
      "tarnivel-server rechain  [--dir <dir>]\n"
      "tarnivel-server backup   [--release <file>] [--dir <dir>]\n"
      "tarnivel-server restore  <backup> [--release <file>] [--dir <dir>]\n"
      "tarnivel-server --version [--release <file>]\n"
      "  <exposure>: [--mcp off|local|any] [--mcp-origin <origin>]... [--domain <name>] [--acme <directory url>]\n"
      "              [--owner-backups <dir>]";
  return text;
}

// Decimal digits after at most one "+", value 1 to 65535. Port 0 would let the system
// pick a port nobody knows, so it is refused like any other port outside the range.
std::optional<std::uint16_t> parse_port(const std::string& text) {
  std::size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

static bool is_help_word(const std::string& word) { return word == "--help" || word == "-h"; }

namespace {

// A refusal: its one line of reason, then the usage.
std::unexpected<std::string> refused(const std::string& reason) { return std::unexpected(reason + "\n" + usage_text()); }

// The options each command takes, as its usage line lists them. `run` also takes
// --service, which the system service's unit alone passes.
constexpr const char* kServeOptions[] = {"--release", "--dir",    "--port", "--dev",  "--seed",
                                         "--mcp",     "--mcp-origin", "--domain", "--acme", "--owner-backups"};
constexpr const char* kRunOptions[] = {"--release", "--dir",    "--port", "--dev",           "--seed",   "--mcp",
                                       "--mcp-origin", "--domain", "--acme", "--owner-backups", "--service"};
constexpr const char* kRecoverOptions[] = {"--release", "--dir", "--port"};
constexpr const char* kChainOptions[] = {"--dir"};
constexpr const char* kBackupOptions[] = {"--release", "--dir"};

struct CommandEntry {
  const char* word;
  CommandWord command;
  std::span<const char* const> options;
  std::size_t positionals;  // exactly this many
};

constexpr CommandEntry kCommands[] = {
    {"install", CommandWord::Install, kServeOptions, 0}, {"run", CommandWord::Run, kRunOptions, 0},
    {"recover", CommandWord::Recover, kRecoverOptions, 0}, {"verify", CommandWord::Verify, kChainOptions, 0},
    {"rechain", CommandWord::Rechain, kChainOptions, 0},   {"backup", CommandWord::Backup, kBackupOptions, 0},
    {"restore", CommandWord::Restore, kBackupOptions, 1}};

// A word of the command line as it was read: an option's name, or a positional word.
struct ReadWord {
  std::string word;
  bool option = false;
};

std::unexpected<std::string> unexpected_argument(const std::string& word) {
  std::string text = "unexpected argument " + word;
  // A directory given without --dir would otherwise look like a command on it.
  if (is_directory(word)) text += "; did you mean --dir " + word + "?";
  return refused(text);
}

}  // namespace

std::expected<ParsedCommand, std::string> parse_command_line(const std::vector<std::string>& words,
                                                             const DomainCheck& check_domain) {
  if (words.empty()) return refused("a command is needed");
  ServerOptions o;
  std::optional<std::string> dir;
  bool help = is_help_word(words[0]);
  bool version = words[0] == "--version";
  std::vector<ReadWord> read;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (is_help_word(w)) { help = true; continue; }
    if (w == "--version") { version = true; continue; }
    if (w == "--dev" || w == "--service") {
      (w == "--dev" ? o.dev : o.service) = true;
      read.push_back({w, true});
      continue;
    }
    static const char* const value_options[] = {"--dir", "--port", "--release", "--seed",        "--mcp",
                                                "--mcp-origin", "--domain", "--acme", "--owner-backups"};
    bool is_value_option = false;
    for (const char* name : value_options) is_value_option = is_value_option || w == name;
    if (!is_value_option) {
      // Any other word that begins with a dash is a mistyped option ("-dir", "-help",
      // "--dri"): taken as a positional word it would let the command act on its
      // defaults.
      if (w.size() > 1 && w[0] == '-') return refused("unknown option " + w);
      if (w.empty()) return refused("an empty argument names nothing");
      o.positionals.push_back(w);
      read.push_back({w, false});
      continue;
    }
    if (i + 1 == words.size()) return refused(w + " needs a value");
    read.push_back({w, true});
    const std::string& v = words[++i];
    // An empty word names no directory, file or origin: taken as one, "" would be the
    // working directory.
    if (v.empty()) return refused(w + ": an empty value");
    if (w == "--dir") {
      dir = v;
    } else if (w == "--port") {
      auto port = parse_port(v);
      if (!port) return refused("--port: a number");
      o.port = *port;
      o.port_given = true;
    } else if (w == "--release") {
      o.release = v;
    } else if (w == "--seed") {
      o.seed = v;
    } else if (w == "--mcp") {
      if (v == "off") o.mcp = McpExposure::Off;
      else if (v == "local") o.mcp = McpExposure::Local;
      else if (v == "any") o.mcp = McpExposure::Any;
      else return refused("--mcp: off, local or any");
    } else if (w == "--mcp-origin") {
      o.mcp_origins.push_back(v);
    } else if (w == "--domain") {
      auto folded = check_domain(v);
      if (!folded) return refused("--domain: " + folded.error());
      o.domain = *folded;
    } else if (w == "--acme") {
      o.acme = v;
    } else if (w == "--owner-backups") {
      // The folder below which an administration's owner may send its backups: a plain
      // absolute path, since it ends up in the service's unit and in every check.
      const bool plain = !v.empty() && v.front() == '/' &&
                         std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
      if (!plain) return refused("--owner-backups: an absolute path");
      o.owner_backups = plain_path(v);
    }
  }
  o.dir = dir ? *dir : default_server_directory();
  if (help) return ParsedCommand{CommandWord::Help, std::move(o)};
  if (version) {
    // The release it names is the one asked about; nothing else is taken.
    for (const ReadWord& word : read)
      if (word.word != "--release") {
        if (word.option) return refused("unknown option " + word.word + " for --version");
        return unexpected_argument(word.word);
      }
    return ParsedCommand{CommandWord::Version, std::move(o)};
  }

  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : kCommands)
    if (words[0] == candidate.word) entry = &candidate;
  if (entry == nullptr) return refused("unknown command " + words[0]);
  // A command takes the words its usage line lists and no others: one it would ignore
  // (a directory without --dir, an option of another command) leaves the user believing
  // it acted on what they named.
  std::size_t positionals = 0;
  for (const ReadWord& word : read) {
    if (word.option) {
      bool taken = false;
      for (const char* name : entry->options) taken = taken || word.word == name;
      if (!taken) return refused("unknown option " + word.word + " for " + entry->word);
      continue;
    }
    if (++positionals > entry->positionals) return unexpected_argument(word.word);
  }
  if (positionals != entry->positionals) return refused(std::string(entry->word) + " needs the <backup> to put back");
  return ParsedCommand{entry->command, std::move(o)};
}

std::expected<void, std::string> check_named_paths(const ServerOptions& o) {
  // Refused here, before anything is read or written: a later step would find out only
  // once the directory was made, or after a pairing code was printed.
  // Symbolic links are followed, as the commands follow them.
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(o.dir, ec) && !fs::is_directory(o.dir, ec)) return refused("--dir: " + o.dir + " is not a directory");
  for (const auto& [name, path] : {std::pair{"--release", o.release}, std::pair{"--seed", o.seed}})
    if (path && (!fs::exists(*path, ec) || fs::is_directory(*path, ec)))
      return refused(std::string(name) + ": " + *path + " is not a file");
  return {};
}

std::vector<std::string> exposure_arguments(const ServerOptions& o) {
  std::vector<std::string> out;
  if (o.mcp != McpExposure::Off) {
    out.push_back("--mcp");
    out.push_back(o.mcp == McpExposure::Local ? "local" : "any");
  }
  for (const auto& origin : o.mcp_origins) {
    out.push_back("--mcp-origin");
    out.push_back(origin);
  }
  if (o.domain) {
    out.push_back("--domain");
    out.push_back(*o.domain);
  }
  if (o.acme) {
    out.push_back("--acme");
    out.push_back(*o.acme);
  }
  if (o.owner_backups) {
    out.push_back("--owner-backups");
    out.push_back(*o.owner_backups);
  }
  return out;
}

}  // namespace tarnivel
