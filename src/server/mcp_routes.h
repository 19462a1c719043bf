// POST /mcp: the Model Context Protocol endpoint.
#pragma once

#include <memory>

namespace tarnivel {

class Router;
class ServerTables;

void register_mcp_routes(Router& router, std::shared_ptr<ServerTables> state);

}  // namespace tarnivel
