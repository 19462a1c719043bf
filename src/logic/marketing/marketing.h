// Relations and recurring revenue: CRM opportunities through a pipeline, mailing lists
// and mailings, memberships with contributions collected by SEPA direct debit, and
// subscriptions with their invoices and deferred revenue.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/marketing/<file>_test.cpp; the modules' tables, shipped rows and client
// schema are in release/core/marketing.json.
//   subscriptions  subscription_actions, subscription_reports, subscription_hook
//                  [subscription_invoicing, subscription_deferral]
//   crm            crm_opportunities, crm_reports, crm_pipeline
//   mailings       mailing_actions, mailing_reports, mailing_lists
//   membership     membership_renewal, membership_contributions,
//                  membership_collections, membership_reports, membership_hook
//                  [sepa_direct_debit]
// In tests/logic/marketing/: the test books crm_fixture.h, mailing_fixture.h,
//   membership_fixture.h, subscription_fixture.h.
#pragma once

#include "logic/marketing/crm_opportunities.h"
#include "logic/marketing/crm_pipeline.h"
#include "logic/marketing/crm_reports.h"
#include "logic/marketing/mailing_actions.h"
#include "logic/marketing/mailing_lists.h"
#include "logic/marketing/mailing_reports.h"
#include "logic/marketing/membership_collections.h"
#include "logic/marketing/membership_contributions.h"
#include "logic/marketing/membership_hook.h"
#include "logic/marketing/membership_renewal.h"
#include "logic/marketing/membership_reports.h"
#include "logic/marketing/subscription_actions.h"
#include "logic/marketing/subscription_hook.h"
#include "logic/marketing/subscription_reports.h"
