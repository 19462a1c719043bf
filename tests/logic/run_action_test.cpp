/*
 * Runs one action that no module handles through run_action, over the real registry, and checks
 * that it moves the row's state and answers with the row as stored.
 */
#include "logic/run_action.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/arguments.h"
#include "logic/logic_fixture.h"

namespace tarnivel {
namespace {

using logic_test::Administration;
using logic_test::caller;

std::string body(const ApiError& error) { return render_error_body(error); }

TEST(RunActionStateOnly, MovesTheRowAndAnswersIt) {
  Administration adm;  // the real registry: no module handles "send"
  std::uint64_t id = adm.insert("sales_document", {{"number", Value::Text{"F1"}}});
  std::uint64_t before = adm.last_tx();

  auto answer = run_action(adm.state, *adm.engine, caller({"owner"}), "send", id, {});
  ASSERT_TRUE(answer) << body(answer.error());
  auto row = adm.row("sales_document", id);
  ASSERT_TRUE(row);
  // The tx is spliced in from the stored row, so the answer must show the row as it is after the
  // action, not before it.
  EXPECT_EQ(boost::json::serialize(*answer),
            R"([{"table":"sales_document","id":1,"row":{"id":1,"tx":)" + std::to_string(row->tx) +
                R"(,"state":"sent","type":"invoice","number":"F1","relation":null,"total":null},"made":false}])");
  // The row carries the very next transaction number after the insert.
  EXPECT_EQ(row->tx, before + 1);
}

}  // namespace
}  // namespace tarnivel
