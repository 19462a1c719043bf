// Personnel files for the hr tests: relations with their departments and job titles,
// contracts, skills, vacancies and applicants (with a child table), onboarding, absences
// and absence cases with their reintegration steps, over the real registry's hr module.
// Actions and reports that read the date run through call_on and report_on with a day
// the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/staff/hr_records.h"
#include "logic/staff/staff_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::hr_test {

using namespace staff_test;

// Holds the members of the "tables" object without its outer braces, which personnel_release_text
// puts around it. Several defaults differ on purpose from what the actions write, such as client
// for a relation and offboarding for an onboarding, so a test can tell a written value from an
// untouched one. The order of the enum values counts too: the skills matrix test expects "choice2"
// for expert, the third level counted from zero, so a value put in front of it would change that
// text.
inline const std::string kPersonnelTables = R"(
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "department": {"columns": {"name": {"type": "Text"}}},
  "job_title": {"columns": {"name": {"type": "Text"}}},
  "skill": {"columns": {"name": {"type": "Text"}}},
  "relation": {"columns": {"kind": {"type": "Enum", "values": ["client", "supplier", "employee"], "default": "client"},
    "name": {"type": "Text", "required": true}, "is_person": {"type": "Boolean", "default": false},
    "started": {"type": "Date"}, "department": {"type": "Reference", "table": "department"},
    "job_title": {"type": "Reference", "table": "job_title"}}},
  "contract": {"columns": {"relation": {"type": "Reference", "table": "relation", "parent": true},
    "valid": {"type": "Validity"}, "hours_per_week": {"type": "Duration"}}},
  "employee_skill": {"columns": {"employee": {"type": "Reference", "table": "relation"},
    "skill": {"type": "Reference", "table": "skill"},
    "level": {"type": "Enum", "values": ["basic", "good", "expert"]}, "valid": {"type": "Validity"}}},
  "vacancy": {"columns": {"title": {"type": "Text"}, "department": {"type": "Reference", "table": "department"},
    "job_title": {"type": "Reference", "table": "job_title"},
    "state": {"type": "Enum", "values": ["draft", "open", "filled", "closed"], "default": "draft"},
    "opened": {"type": "Date"}}},
  "applicant": {"columns": {"vacancy": {"type": "Reference", "table": "vacancy"}, "name": {"type": "Text"},
    "stage": {"type": "Enum", "values": ["new", "screening", "interview", "offer", "hired", "refused", "withdrawn"],
              "default": "new"},
    "employee": {"type": "Reference", "table": "relation"}, "erase_after": {"type": "Date"}}},
  "interview": {"columns": {"applicant": {"type": "Reference", "table": "applicant", "parent": true},
    "notes": {"type": "Text"}}},
  "onboarding": {"columns": {"employee": {"type": "Reference", "table": "relation", "required": true},
    "kind": {"type": "Enum", "values": ["onboarding", "offboarding"], "required": true, "default": "offboarding"},
    "start": {"type": "Date", "required": true},
    "state": {"type": "Enum", "values": ["open", "completed"], "default": "open"}}},
  "absence": {"columns": {"relation": {"type": "Reference", "table": "relation"},
    "kind": {"type": "Enum", "values": ["sick", "care", "other"], "default": "sick"},
    "from": {"type": "Date"}, "to": {"type": "Date"}, "percentage": {"type": "Percentage", "default": "1"}}},
  "absence_case": {"columns": {"employee": {"type": "Reference", "table": "relation"},
    "absence": {"type": "Reference", "table": "absence"}, "started": {"type": "Date"},
    "state": {"type": "Enum", "values": ["open", "partly_recovered", "recovered", "closed"], "default": "open"},
    "recovered_on": {"type": "Date"}}},
  "reintegration_step": {"columns": {"case": {"type": "Reference", "table": "absence_case", "parent": true},
    "step": {"type": "Enum", "values": ["problem_analysis", "plan_of_action", "progress_talk", "first_year_evaluation",
                                        "week_42_report", "wia_application", "end_wage_continuation", "other"],
             "required": true},
    "due": {"type": "Date", "required": true}, "done_on": {"type": "Date"}},
    "indexes": {"case": {"on": ["case", "due"]}}}
)";

// Pastes the release together as JSON text. No comma stands between kServerTables and "tables", so
// kServerTables has to end with its own, while the tables text must not end with one, since a
// closing brace follows it. The schema lets hire run only from the stage offer and moves the
// applicant to hired, which is where the refusal at another stage comes from; erase_applicants
// names no table and so is tied to no row. A test can pass other tables, but they still need the
// table and the stage values that hire names.
inline std::string personnel_release_text(const std::string& tables = kPersonnelTables) {
  return R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + tables + R"(},
    "client": {"schema": {"app": {"languages": ["nl", "en"]},
      "actions": {"hire": {"table": "applicant", "column": "stage", "from": ["offer"], "to": "hired"},
                  "erase_applicants": {}},
      "reports": {"absence_rate": {}, "reintegration_due": {}, "headcount": {}, "skills_matrix": {}}},
    "words": {}}})";
}

// Limits the books to one module, so the rules of other modules play no part in these tests. The
// module is picked by its position in the registry, so the index has to move along when the
// registry's order changes.
inline std::span<const Module> hr_modules() {
  // The span points into this vector. Being static, the vector is built once, at the first call,
  // and outlives every set of books made from it; with an ordinary local the span would dangle on
  // return.
  static const std::vector<Module> modules{MODULES[11]};
  return modules;
}

// Adds no state of its own: it only hands the module and the release text to StaffBooks. The
// constructor is explicit so that a plain string does not turn into a set of books unnoticed, and
// the default text serves the tests that need no tables of their own.
struct Personnel : StaffBooks {
  explicit Personnel(const std::string& text = personnel_release_text()) : StaffBooks(hr_modules(), text) {}
};

}  // namespace tarnivel::hr_test
