/*
 * Holds constant lists, texts, a bound set and a lock as function-local statics, each made on its
 * first call and then shared by reference.
 */
#include "inferium/startup/engine_unit_statics.hpp"

#include "inferium/gfx/expression_operators.hpp"

namespace inferium::startup {

const std::vector<std::uint64_t>& channels_last_5d_order() {
  static const std::vector<std::uint64_t> order = {0, 2, 3, 4, 1};
  return order;
}
const std::vector<std::uint64_t>& channels_last_4d_order() {
  static const std::vector<std::uint64_t> order = {0, 2, 3, 1};
  return order;
}
const std::vector<std::uint64_t>& swap_two_order() {
  static const std::vector<std::uint64_t> order = {1, 0};
  return order;
}

std::mutex& engine_statics_mutex() {
  static std::mutex lock;
  return lock;
}

const std::vector<std::string>& engine_unit_texts() {
  static const std::vector<std::string> texts = {
      std::string(engine_text_first), std::string(engine_text_second), std::string(engine_text_third)};
  return texts;
}

const unsigned_bound_set& engine_unsigned_bound_set() {
  static const unsigned_bound_set set = make_unsigned_bound_set();
  return set;
}

// Calling the accessors in turn fixes the construction order of whatever has not been used before.
// Local statics are destroyed in the reverse order, so moving a line also changes the teardown at
// exit.
void build_engine_unit_statics() {
  (void)channels_last_5d_order();
  (void)channels_last_4d_order();
  (void)swap_two_order();
  (void)engine_statics_mutex();
  (void)engine_unit_texts();
  (void)engine_unsigned_bound_set();
  (void)gfx::arithmetic_operator_table();
  (void)gfx::expression_separator_chars();
}

}  // namespace inferium::startup
