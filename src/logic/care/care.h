// The care trades: appointments on resources, client dossiers with copies and
// destruction, claims to insurers with their returns, childcare with its staff ratio and
// statements, questionnaires, dental plans and charts, general practice prescriptions,
// and occupational health.
//
// Every module reads its tables by name at run time, so a release without them leaves
// its hooks doing nothing; handlers keep no state and write only through the call's
// transaction, which the runner commits.
//
// The registry's modules held here (logic/registry/registry.cpp), each with the files
// of its handlers and hooks, then [its other files]. The tests of a file are
// tests/logic/care/<file>_test.cpp; the modules' tables, shipped rows and client schema
// are in release/core/care.json.
//   childcare            childcare_statements, childcare_ratio, childcare_occupancy,
//                        childcare_hook
//   occupational_health  occupational_health
//   appointments         appointment_actions, appointment_reports, appointment_hook
//   claims               care_claim_returns, care_claim_posting, care_claim_reports,
//                        care_claim_hook
//   questionnaires       questionnaire_actions, questionnaire_reports,
//                        questionnaire_hook [questionnaire_rows]
//   dossier              dossier_copy, dossier_destruction, dossier_reports,
//                        dossier_hook
//   dental               dental_reports, dental_plans
//   gp                   general_practice_prescriptions, general_practice_imports,
//                        general_practice_medication
// Shared by them: care_row_orders (the fixed orders of the care modules' rows)
// In tests/logic/care/: the test books care_fixture.h.
#pragma once

#include "logic/care/appointment_actions.h"
#include "logic/care/appointment_hook.h"
#include "logic/care/appointment_reports.h"
#include "logic/care/care_claim_hook.h"
#include "logic/care/care_claim_posting.h"
#include "logic/care/care_claim_reports.h"
#include "logic/care/care_claim_returns.h"
#include "logic/care/childcare_hook.h"
#include "logic/care/childcare_occupancy.h"
#include "logic/care/childcare_ratio.h"
#include "logic/care/childcare_statements.h"
#include "logic/care/dental_plans.h"
#include "logic/care/dental_reports.h"
#include "logic/care/dossier_copy.h"
#include "logic/care/dossier_destruction.h"
#include "logic/care/dossier_hook.h"
#include "logic/care/dossier_reports.h"
#include "logic/care/general_practice_imports.h"
#include "logic/care/general_practice_medication.h"
#include "logic/care/general_practice_prescriptions.h"
#include "logic/care/occupational_health.h"
#include "logic/care/questionnaire_actions.h"
#include "logic/care/questionnaire_hook.h"
#include "logic/care/questionnaire_reports.h"
