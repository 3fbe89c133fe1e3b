#pragma once
// Sets an environment variable for one test case (unsets it for a null value) and leaves it unset
// afterwards.

#include <stdlib.h>

namespace inferium::host {}
namespace inferium::testing {
using namespace inferium::host;

class scoped_env_variable {
 public:
  scoped_env_variable(const char* name, const char* value) : name_(name) {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ~scoped_env_variable() { ::unsetenv(name_); }
  scoped_env_variable(const scoped_env_variable&) = delete;
  scoped_env_variable& operator=(const scoped_env_variable&) = delete;

 private:
  const char* name_;
};

}  // namespace inferium::testing
