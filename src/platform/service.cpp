#include "platform/service.h"

#include "platform/environment.h"
#include "platform/files.h"

namespace tarnivel {

std::string quote_exec_word(const std::string& word) {
  bool plain = !word.empty();
  for (char c : word)
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == '$' || c == '%' || c == ';')
      plain = false;
  if (plain) return word;
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string service_unit_text(const std::string& executable, const std::vector<std::string>& words) {
  std::string exec = quote_exec_word(executable);
  for (const auto& w : words) exec += " " + quote_exec_word(w);
  exec += " --service";
  return "[Unit]\n"
         "Description=Tarnivel\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + exec + "\n"
         "Restart=on-failure\n"
         "User=root\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::expected<std::string, std::string> install_service(ServiceManager& manager, const std::string& executable,
                                                        const std::vector<std::string>& words) {
  std::string unit = join_path(manager.unit_directory, std::string(kServiceName) + ".service");
  if (auto w = write_file_durably(unit, service_unit_text(executable, words)); !w)
    return std::unexpected(unit + ": " + w.error());
  for (const Command& c : {Command{"systemctl", {"daemon-reload"}},
                           Command{"systemctl", {"enable", "--now", kServiceName}}}) {
    if (auto r = manager.run(c); !r) return std::unexpected(r.error());
  }
  return std::string("registered and started the system service tarnivel, which runs as root");
}

bool started_by_service_manager() {
  return environment_variable("INVOCATION_ID").has_value();
}

}  // namespace tarnivel
