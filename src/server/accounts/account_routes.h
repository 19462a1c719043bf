// server/accounts holds accounts and their devices: pairing, enrolment, invitations,
// login and sessions, and the access of an account to an administration. Invariant: a
// request is bound to an account only through a session token that it proves; tokens and
// device secrets are kept as digests and passwords as Argon2id hashes, and none leaves
// the server.
//
// The routes of accounts, devices, pairing and sessions, added to the route table:
//
//   POST   /pair           the pairing exchange (pairing_route.h)
//   POST   /enrol          the first administrator (enrol_route.h)
//   POST   /accept         acceptance of an invitation (invites.h)
//   POST   /session        log in (login.h)
//   DELETE /session        log out
//   POST   /pairings       a pairing for a further device (device_routes.h)
//   GET    /accounts       DELETE /accounts/{id}    (sessions_routes.h)
//   POST   /invites        an invitation (invites.h)
//   GET    /sessions       DELETE /sessions/{id}    (sessions_routes.h)
//   DELETE /devices/{id}   (device_routes.h)
//
// Every one of them runs on the blocking pool: they hash or verify passwords, run SPAKE2,
// or write the server database (session authentication itself may write).
#pragma once

#include <memory>

#include "server/http/router.h"

namespace tarnivel {

class ServerTables;

void register_account_routes(Router& router, std::shared_ptr<const ServerTables> state);

}  // namespace tarnivel
