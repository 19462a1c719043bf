// Who may reach the MCP endpoint: no one (the default), callers on this machine, or any
// caller. The command line sets it, the server state keeps it for the run.
#pragma once

namespace tarnivel {

enum class McpExposure { Off, Local, Any };

}  // namespace tarnivel
