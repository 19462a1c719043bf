// Transport and work in the field: transport orders with consignment notes and
// driving-time breaches, taxi rides, alarm dispatch, field-service jobs under service
// contracts, repairs, maintenance plans, and the helpdesk.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/transport/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/transport.json.
//   field_service  field_service_jobs, service_contracts, field_service_invoicing,
//                  field_service_reports
//   repair         repair_orders, repair_reports
//   maintenance    maintenance_plans, maintenance_reports
//   taxi           taxi_bct_import, taxi_invoicing, taxi_rides
//   alarms         alarm_dispatch
//   transport      cmr_note, driving_time_breaches, transport_orders
//                  [transport_addresses]
//   helpdesk       helpdesk_actions, helpdesk_reports, helpdesk_tickets
// In tests/logic/transport/: the test books transport_fixture.h.
#pragma once

#include "logic/transport/alarm_dispatch.h"
#include "logic/transport/cmr_note.h"
#include "logic/transport/driving_time_breaches.h"
#include "logic/transport/field_service_invoicing.h"
#include "logic/transport/field_service_jobs.h"
#include "logic/transport/field_service_reports.h"
#include "logic/transport/helpdesk_actions.h"
#include "logic/transport/helpdesk_reports.h"
#include "logic/transport/helpdesk_tickets.h"
#include "logic/transport/maintenance_plans.h"
#include "logic/transport/maintenance_reports.h"
#include "logic/transport/repair_orders.h"
#include "logic/transport/repair_reports.h"
#include "logic/transport/service_contracts.h"
#include "logic/transport/taxi_bct_import.h"
#include "logic/transport/taxi_invoicing.h"
#include "logic/transport/taxi_rides.h"
#include "logic/transport/transport_orders.h"
