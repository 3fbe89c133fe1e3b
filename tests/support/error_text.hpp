#pragma once
// Helpers for the errors core calls raise: the text of whatever standard exception an action
// raises (or of a general error only), and the expectation of a general error that quotes a given text.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::core {}
namespace inferium::testing {
using namespace inferium::core;

inline std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The text of the exception of class Error (any standard exception by default) that the action
// raises, or "no error" when it raises none; an exception of another class passes through.
template <class Error = std::exception>
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// The text of the general error the action raises, or "no error" when it raises none.
inline std::string general_error_of(const std::function<void()>& call) {
  return error_of<general_error>(call);
}

// Expects the action to raise a general error, not a check failure, whose text holds `quoted`.
inline void expect_general_error_quoting(const std::string& quoted, const std::function<void()>& action) {
  try {
    action();
    FAIL() << quoted;
  } catch (const check_failure_error&) {
    FAIL() << "expected a general error for " << quoted;
  } catch (const general_error& e) {
    EXPECT_NE(std::string(e.what()).find(quoted), std::string::npos) << e.what();
  }
}

}  // namespace inferium::testing
