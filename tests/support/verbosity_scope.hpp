#pragma once
// Sets the process-wide trace level for one test and puts the previous level back afterwards.

#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::testing {

class verbosity_scope {
 public:
  explicit verbosity_scope(int level) : saved_(plugin::verbosity_level()) {
    plugin::set_verbosity_level(level);
  }
  ~verbosity_scope() { plugin::set_verbosity_level(saved_); }
  verbosity_scope(const verbosity_scope&) = delete;
  verbosity_scope& operator=(const verbosity_scope&) = delete;

 private:
  int saved_;
};

}  // namespace inferium::testing
