// GET /a/{adm}/events: the stream of committed transactions.
#pragma once

#include <memory>

namespace tarnivel {

class Router;
class ServerTables;

void register_event_routes(Router& router, std::shared_ptr<ServerTables> state);

}  // namespace tarnivel
