// POST /a/{adm}/attachments and GET /a/{adm}/attachments/{hash}.
#pragma once

#include <memory>

namespace tarnivel {

class Router;
class ServerTables;

void register_attachment_routes(Router& router, std::shared_ptr<ServerTables> state);

}  // namespace tarnivel
