#pragma once
// The text of whatever standard exception an action raises, or empty text when it raises none.

#include <exception>
#include <functional>
#include <string>

namespace inferium::core::testing {

inline std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace inferium::core::testing
