#pragma once
// Sets an environment variable for one test case (unsets it for a null value) and gives it back
// its earlier value afterwards (unset, when it had none).

#include <stdlib.h>

#include <string>

namespace inferium::host {}
namespace inferium::testing {
using namespace inferium::host;

class scoped_env_variable {
 public:
  scoped_env_variable(const char* name, const char* value) : name_(name) {
    if (const char* earlier = ::getenv(name)) {
      had_value_ = true;
      earlier_ = earlier;
    }
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ~scoped_env_variable() {
    if (had_value_) {
      ::setenv(name_, earlier_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  scoped_env_variable(const scoped_env_variable&) = delete;
  scoped_env_variable& operator=(const scoped_env_variable&) = delete;

 private:
  const char* name_;
  bool had_value_ = false;
  std::string earlier_;
};

}  // namespace inferium::testing
