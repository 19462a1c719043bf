#include "server/startup/command_line.h"

#include "platform/environment.h"

namespace tarnivel {

const std::string& usage_text() {
  static const std::string text =
      "tarnivel-server install  [--release <file>] [--dir <dir>] [--port <port>] [--dev] [--seed <file>] [<exposure>]\n"
      "tarnivel-server run      [--release <file>] [--dir <dir>] [--port <port>] [--dev] [--seed <file>] [<exposure>]\n"
      "tarnivel-server recover  [--release <file>] [--dir <dir>]\n"
      "tarnivel-server verify   [--dir <dir>]\n"
      "tarnivel-server rechain  [--dir <dir>]\n"
      "tarnivel-server backup   [--release <file>] [--dir <dir>]\n"
      "tarnivel-server restore  <backup> [--release <file>] [--dir <dir>]\n"
      "  <exposure>: [--mcp off|local|any] [--mcp-origin <origin>]... [--domain <name>] [--acme <directory url>]";
  return text;
}

// Decimal digits after at most one "+", value 1 to 65535. Port 0 would let the system
// pick a port nobody knows, so it is refused like any other port outside the range.
static std::optional<std::uint16_t> parse_port(const std::string& text) {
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

std::expected<ParsedCommand, std::string> parse_command_line(const std::vector<std::string>& words,
                                                             const DomainCheck& check_domain) {
  if (words.empty()) return std::unexpected(usage_text());
  ServerOptions o;
  std::optional<std::string> dir;
  bool help = is_help_word(words[0]);
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--dev") { o.dev = true; continue; }
    if (w == "--service") { o.service = true; continue; }
    if (is_help_word(w)) { help = true; continue; }
    static const char* const value_options[] = {"--dir", "--port", "--release", "--seed",
                                                "--mcp", "--mcp-origin", "--domain", "--acme"};
    bool is_value_option = false;
    for (const char* name : value_options) is_value_option = is_value_option || w == name;
    if (!is_value_option) {
      if (w.starts_with("--")) return std::unexpected("unknown option " + w + "\n" + usage_text());
      o.positionals.push_back(w);
      continue;
    }
    if (i + 1 == words.size()) return std::unexpected(w + " needs a value");
    const std::string& v = words[++i];
    if (w == "--dir") {
      dir = v;
    } else if (w == "--port") {
      auto port = parse_port(v);
      if (!port) return std::unexpected(std::string("--port: a number"));
      o.port = *port;
    } else if (w == "--release") {
      o.release = v;
    } else if (w == "--seed") {
      o.seed = v;
    } else if (w == "--mcp") {
      if (v == "off") o.mcp = McpExposure::Off;
      else if (v == "local") o.mcp = McpExposure::Local;
      else if (v == "any") o.mcp = McpExposure::Any;
      else return std::unexpected(std::string("--mcp: off, local or any"));
    } else if (w == "--mcp-origin") {
      o.mcp_origins.push_back(v);
    } else if (w == "--domain") {
      auto folded = check_domain(v);
      if (!folded) return std::unexpected("--domain: " + folded.error());
      o.domain = *folded;
    } else if (w == "--acme") {
      o.acme = v;
    }
  }
  o.dir = dir ? *dir : default_server_directory();
  if (help) return ParsedCommand{CommandWord::Help, std::move(o)};

  static const std::pair<const char*, CommandWord> commands[] = {
      {"install", CommandWord::Install}, {"run", CommandWord::Run},
      {"recover", CommandWord::Recover}, {"verify", CommandWord::Verify},
      {"rechain", CommandWord::Rechain}, {"backup", CommandWord::Backup},
      {"restore", CommandWord::Restore}};
  for (const auto& [word, command] : commands) {
    if (words[0] != word) continue;
    if (command == CommandWord::Restore && o.positionals.size() != 1) return std::unexpected(usage_text());
    return ParsedCommand{command, std::move(o)};
  }
  return std::unexpected(usage_text());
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
  return out;
}

}  // namespace tarnivel
