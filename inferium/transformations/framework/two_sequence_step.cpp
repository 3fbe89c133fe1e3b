/*
 * Builds both sequences anew on each run and applies them to the same model, so the second works
 * on what the first left.
 */
#include "inferium/transformations/framework/two_sequence_step.hpp"

namespace inferium::transformations {

static_assert(std::char_traits<char>::length(first_inner_sequence_name) == 19);
static_assert(std::char_traits<char>::length(second_inner_sequence_name) == 20);

bool two_sequence_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  step_sequence first(first_inner_sequence_name);
  fill_first_inner_sequence(first);
  run_step_sequence(first, m);
  step_sequence second(second_inner_sequence_name);
  // Must come before the fill, since registration reads the flag.
  set_sequence_flag(second, false);
  fill_second_inner_sequence(second);
  run_step_sequence(second, m);
  return true;
}

}  // namespace inferium::transformations
