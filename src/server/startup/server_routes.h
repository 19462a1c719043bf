// The route table of a running server: /status and the fallback, then the accounts,
// administrations and rows routes over the server's own state, in the middleware.
#pragma once

#include <memory>

namespace tarnivel {

class ApiService;
class ServerTables;

std::shared_ptr<const ApiService> build_server_router(std::shared_ptr<ServerTables> state);

}  // namespace tarnivel
