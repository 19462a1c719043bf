#include "server/startup/install.h"

#include <cstdio>
#include <filesystem>
#include <set>

#include "crypto/codes.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/port_check.h"
#include "platform/private_file.h"
#include "platform/system_account.h"
#include "release/seed_file.h"
#include "server/accounts/enrol_pairing.h"
#include "server/administrations/open_server.h"
#include "server/startup/run_server.h"
#include "server/http/tls_setup.h"
#include "platform/console.h"

namespace tarnivel {

std::vector<std::string> service_words(const ServerOptions& options) {
  std::vector<std::string> words{"run", "--dir", plain_path(options.dir), "--port", std::to_string(options.port)};
  if (options.release) {
    words.push_back("--release");
    words.push_back(plain_path(*options.release));
  }
  for (std::string& word : exposure_arguments(options)) words.push_back(std::move(word));
  return words;
}

namespace {

namespace fs = std::filesystem;

// What install has made so far, taken away again when a later step fails, so that a
// failed install leaves the directory and the system as it found them and a second
// install can start over instead of finding a half-made server "installed already".
class InstallUndo {
 public:
  InstallUndo(std::string dir, ServiceManager& services) : dir_(std::move(dir)), services_(services) {
    std::error_code ec;
    existed_ = fs::exists(dir_, ec);
    if (existed_) {
      for (const std::string& name : list_directory(dir_).value_or(std::vector<std::string>{})) before_.insert(name);
      return;
    }
    // The outermost directory that install will make along with the server directory.
    fs::path made = fs::absolute(dir_, ec).lexically_normal();
    while (made.has_parent_path() && made.parent_path() != made && !fs::exists(made.parent_path(), ec))
      made = made.parent_path();
    outermost_ = made;
  }
  InstallUndo(const InstallUndo&) = delete;
  InstallUndo& operator=(const InstallUndo&) = delete;

  ~InstallUndo() {
    if (!kept_) undo();
  }

  void account_made_from(const AccountPresence& before) { account_before_ = before; }
  void service_attempted() { service_ = true; }
  // The install is complete: nothing is taken away.
  void keep() { kept_ = true; }

  // The step's failure, after everything made so far is taken away again.
  std::unexpected<std::string> fail(std::string failure) {
    kept_ = true;
    undo();
    return std::unexpected(std::move(failure));
  }

 private:
  void undo() {
    if (service_) (void)remove_service(services_);
    if (account_before_) (void)remove_system_account(services_, kServiceAccount, *account_before_);
    std::error_code ec;
    if (!existed_) {
      fs::remove_all(outermost_, ec);
      return;
    }
    for (const std::string& name : list_directory(dir_).value_or(std::vector<std::string>{}))
      if (!before_.contains(name)) fs::remove_all(fs::path(dir_) / name, ec);
  }

  std::string dir_;
  ServiceManager& services_;
  bool existed_ = false;
  std::set<std::string> before_;
  fs::path outermost_;
  std::optional<AccountPresence> account_before_;
  bool service_ = false;
  bool kept_ = false;
};

// What can be known to fail before anything is written: the service manager and the
// right to make an account (without --dev), and the port.
std::expected<void, std::string> check_install_can_finish(const ServerOptions& options, const ServiceManager& services) {
  if (!options.dev) {
    if (!running_as_root())
      return std::unexpected(std::string("install makes the service's account and its systemd unit, which needs "
                                         "root: run it with sudo, or with --dev to run the server in the console "
                                         "as this user"));
    if (!services.present())
      return std::unexpected(std::string("systemd does not run on this system, so the service cannot be "
                                         "installed; use --dev to run the server in the console"));
  }
  if (auto free = check_port_free(options.port); !free) return std::unexpected(free.error());
  return {};
}

}  // namespace

std::expected<void, std::string> install(const ServerOptions& options, ServiceManager& services) {
  auto release = load_release(options);
  if (!release) return std::unexpected(release.error());
  if (path_exists(join_path(options.dir, "server")))
    return std::unexpected(options.dir +
                           " is installed already; to enrol a new administrator, stop the service and run recover");
  // The whole directory is handed over to the service's account, so it must hold nothing
  // but what an earlier, unfinished install wrote: a directory chosen by mistake (/srv,
  // /etc) would otherwise be given away with all it holds.
  if (!options.dev && path_exists(options.dir)) {
    auto names = list_directory(options.dir);
    if (!names) return std::unexpected(options.dir + ": " + names.error());
    for (const std::string& name : *names)
      if (name != "administrations" && name != "tls" && name != "secret.key" && name != "lock" && name != "port")
        return std::unexpected(options.dir + " holds " + name +
                               ", which is not the server's; install into a new or empty directory, which the "
                               "service's account will own");
  }
  if (auto can = check_install_can_finish(options, services); !can) return std::unexpected(can.error());
  // A seed that cannot be read, or names a table, column or value the release does not
  // take, would fail the first run after the code was printed: it is checked whole now.
  // Without --dev no run follows, and the service's unit does not carry the seed.
  if (options.dev && options.seed) {
    auto seed = read_seed_file(*options.seed);
    if (!seed) return std::unexpected(seed.error());
    if (auto checked = check_seed(*seed, *release); !checked) return std::unexpected(*options.seed + ": " + checked.error());
  }

  InstallUndo undo(options.dir, services);
  if (auto made = make_directories(join_path(options.dir, "administrations")); !made) return undo.fail(made.error());
  print_directory_line(options.dir);
  const std::string directory = plain_path(options.dir);
  // The service runs as an account of its own, made before anything is written that it
  // should own; its home is the server directory.
  std::optional<SystemAccount> account;
  if (!options.dev) {
    auto before = system_account_presence(services.root, kServiceAccount);
    if (!before) return undo.fail(before.error());
    undo.account_made_from(*before);
    auto made = ensure_system_account(services, kServiceAccount, directory);
    if (!made) return undo.fail(made.error());
    account = *made;
  }
  if (auto tls = make_self_signed_certificate(options.dir, options.dev); !tls) return undo.fail(tls.error());
  // Written with mode 0600 from its first byte: readable by the account that runs the
  // server alone.
  const auto key = random_bytes();
  if (auto written = write_private_file(join_path(options.dir, "secret.key"),
                                        std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
      !written)
    return undo.fail(written.error());
  if (auto remembered = remember_port(options.dir, options.port); !remembered) return undo.fail(remembered.error());

  {
    auto state = open_server(options.dir, std::move(*release), options.dev, options.port);
    if (!state) return undo.fail(state.error());
    auto code = create_enrol_pairing(**state);
    if (!code) return undo.fail(code.error());
    print_pairing_code(**state, *code);
  }
  if (account)
    if (auto handed = hand_over_tree(directory, *account); !handed) return undo.fail(handed.error());
  print_line(std::string("the key files are readable by ") +
             (options.dev ? "this user" : std::string(kServiceAccount) + ", the service's account") + " alone");

  if (options.dev) {
    // The install is complete once the run has written the seed (when there is one): a
    // seed that the run refuses takes the install away with it, so that a second try
    // starts over. A run that fails after that (the port taken since the check) leaves
    // an installed directory that the next run serves.
    return run_server(options, true, [&undo] { undo.keep(); });
  }

  std::optional<std::string> executable = executable_path();
  if (!executable) return undo.fail("the path of the running executable cannot be read");
  // The backups of the server and of every administration without a backup folder of its
  // own go under `backups`, which may be a link to another disk.
  ServiceUnit unit{*executable, service_words(options), directory, join_path(directory, "backups"),
                   options.owner_backups};
  undo.service_attempted();
  auto message = install_service(services, unit);
  if (!message) return undo.fail(message.error());
  undo.keep();
  print_line(*message);
  return {};
}

std::expected<void, std::string> run_service(const ServerOptions& options) {
  if (!started_by_service_manager())
    return std::unexpected(std::string("--service is for the system service manager alone"));
  // A run that cannot start (a console command holds the lock, the directory is not
  // installed) would fail the same way at once if the manager started it again, so it
  // says why and ends with the exit code that the unit tells the manager not to retry.
  if (auto served = run_server(options); !served) {
    error_line(served.error());
    end_process(kStartFailedExitCode);
  }
  return {};
}

}  // namespace tarnivel
