#include "platform/service.h"

#include <sys/stat.h>

#include <optional>

#include "platform/environment.h"
#include "platform/files.h"

namespace tarnivel {

namespace {

// A word of a unit line, quoted when it needs it: backslash escapes inside double
// quotes, "%%" for a percent sign (the manager expands %-specifiers), and in ExecStart
// "$$" for a dollar sign (it expands variables there).
std::string quote_unit_word(const std::string& word, bool exec) {
  bool plain = !word.empty();
  for (char c : word)
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == '%' || (exec && (c == '$' || c == ';')))
      plain = false;
  if (plain) return word;
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    if (exec && c == '$') out.push_back('$');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool has_control_character(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::string ServiceManager::unit_directory() const { return join_path(root, "etc/systemd/system"); }

bool ServiceManager::present() const {
  struct stat st {};
  const std::string marker = join_path(root, "run/systemd/system");
  return ::stat(marker.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string quote_exec_word(const std::string& word) { return quote_unit_word(word, true); }

std::string service_unit_text(const ServiceUnit& unit) {
  std::string exec = quote_exec_word(unit.executable);
  // GCC 12 warns falsely on "text" + std::string&& at -O2 and above (a memcpy of an
  // impossible length inside the string's insert); the code is sound.
  #pragma GCC diagnostic push
  #pragma GCC diagnostic ignored "-Wrestrict"
  #pragma GCC diagnostic ignored "-Wstringop-overflow"
  for (const auto& w : unit.words) exec += " " + quote_exec_word(w);
  #pragma GCC diagnostic pop
  exec += " --service";
  const std::string account = kServiceAccount;
  // "-": a backup root that does not exist yet does not stop the start.
  std::string writable =
      quote_unit_word(unit.data_directory, false) + " " + quote_unit_word("-" + unit.backup_root, false);
  if (unit.owner_backups) writable += " " + quote_unit_word("-" + *unit.owner_backups, false);
  return "[Unit]\n"
         "Description=Tarnivel\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + exec + "\n"
         // A run that cannot start is not repeated; a crash or a stop after the start is.
         "Restart=on-failure\n"
         "RestartPreventExitStatus=" + std::to_string(kStartFailedExitCode) + "\n"
         // Connections and the administrations' files take descriptors; the server raises
         // its soft limit to this, and keeps a quarter of it for files (12,288 connections).
         "LimitNOFILE=16384\n"
         "User=" + account + "\n"
         "Group=" + account + "\n"
         "UMask=0077\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         "ReadWritePaths=" + writable + "\n"
         "ProtectHome=yes\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "PrivateMounts=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         // Port 443, which certificate authorities dial for tls-alpn-01, is a privileged port.
         "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
         "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
         "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "RemoveIPC=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::expected<std::string, std::string> install_service(ServiceManager& manager, const ServiceUnit& unit) {
  std::vector<const std::string*> texts{&unit.executable, &unit.data_directory, &unit.backup_root};
  if (unit.owner_backups) texts.push_back(&*unit.owner_backups);
  for (const std::string& w : unit.words) texts.push_back(&w);
  for (const std::string* text : texts)
    if (has_control_character(*text))
      return std::unexpected("a control character cannot be written into the unit: " + render_command({*text, {}}));

  const std::string directory = manager.unit_directory();
  if (auto made = make_directories(directory); !made) return std::unexpected(directory + ": " + made.error());
  std::string path = join_path(directory, std::string(kServiceName) + ".service");
  if (auto w = write_file_durably(path, service_unit_text(unit)); !w) return std::unexpected(path + ": " + w.error());
  for (const Command& c : {Command{"systemctl", {"daemon-reload"}},
                           Command{"systemctl", {"enable", "--now", kServiceName}}}) {
    if (auto r = manager.run(c); !r) return std::unexpected(r.error());
  }
  return "registered and started the system service " + std::string(kServiceName) + ", which runs as the user " +
         kServiceAccount;
}

std::expected<void, std::string> remove_service(ServiceManager& manager) {
  std::optional<std::string> failure;
  auto note = [&](const std::expected<void, std::string>& step) {
    if (!step && !failure) failure = step.error();
  };
  const std::string path = join_path(manager.unit_directory(), std::string(kServiceName) + ".service");
  if (path_exists(path)) {
    note(manager.run({"systemctl", {"disable", "--now", kServiceName}}));
    note(remove_file(path));
  }
  note(manager.run({"systemctl", {"daemon-reload"}}));
  if (failure) return std::unexpected(*failure);
  return {};
}

bool started_by_service_manager() {
  return environment_variable("INVOCATION_ID").has_value();
}

}  // namespace tarnivel
