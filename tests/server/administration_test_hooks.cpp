// The stand-in session and access of the administration tests, beside the HTTP messages.
#include "server/administration_test_support.h"
#include "server/http_message.h"

namespace tarnivel::administration_test {

// Supplies the two callbacks through which the administration routes learn who calls and what that
// caller may reach. The bearer token is simply the account id, and both lambdas share ownership of
// the state.
AdministrationRouteHooks test_hooks(std::shared_ptr<ServerTables> state) {
  AdministrationRouteHooks hooks;
  hooks.authenticate = [state](const HttpRequest& request) -> std::expected<RouteCaller, ApiError> {
    const std::string* header = request.header("authorization");
    if (!header || !header->starts_with("Bearer ")) return std::unexpected(make_error(401, "session"));
    // The prefix is seven characters long, so `Bearer 12` reads as account 12.
    const std::uint64_t account = std::stoull(header->substr(7));
    std::optional<bool> administrator = account_is_administrator(*state, account);
    if (!administrator) return std::unexpected(make_error(401, "session"));
    return RouteCaller{1, account, *administrator};
  };
  hooks.resolve_access = [state](const RouteCaller& caller, std::uint64_t administration) {
    return test_access(*state, caller, administration);
  };
  return hooks;
}

}  // namespace tarnivel::administration_test
