// POST /a/{adm}/actions/{name} and POST /a/{adm}/reports/{name}.
#pragma once

#include <memory>

namespace tarnivel {

class Router;
class ServerTables;

void register_action_routes(Router& router, std::shared_ptr<ServerTables> state);

}  // namespace tarnivel
