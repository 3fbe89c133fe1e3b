/*
 * Throws the two task state errors through their helper functions and checks which handlers accept
 * them. The handler for the other class is listed first, so if one class derived from the other,
 * the test would end there and fail.
 */
#include "inferium/host/executor/async_task_errors.hpp"

#include <gtest/gtest.h>

using namespace inferium::host;

namespace inferium::ops {
namespace {

TEST(AsyncTaskErrorsTest, EachRefusalIsCaughtByItsOwnClassOnly) {
  try {
    host::throw_async_task_state1_error("task busy");
  } catch (const async_task_state2_error&) {
    FAIL() << "state 1 caught as state 2";
  } catch (const async_task_state1_error& e) {
    EXPECT_STREQ(e.what(), "task busy");
  }
  try {
    host::throw_async_task_state2_error("task cancelled");
  } catch (const async_task_state1_error&) {
    FAIL() << "state 2 caught as state 1";
  } catch (const async_task_state2_error& e) {
    EXPECT_STREQ(e.what(), "task cancelled");
  }
  // Both are engine errors but neither is a check failure; copies keep their text.
  EXPECT_THROW(host::throw_async_task_state1_error("x"), core::general_error);
  try {
    host::throw_async_task_state2_error("kept");
  } catch (const core::check_failure_error&) {
    FAIL() << "caught as a check failure";
  } catch (const core::general_error& e) {
    // The handler names the base class, so this cast is what proves that the thrown object is
    // still a state 2 error.
    const auto* typed = dynamic_cast<const host::async_task_state2_error*>(&e);
    ASSERT_NE(typed, nullptr);
    const async_task_state2_error copy = *typed;
    EXPECT_STREQ(copy.what(), "kept");
  }
}

}  // namespace
}  // namespace inferium::ops
