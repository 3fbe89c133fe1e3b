#pragma once
// A whole-model step that, on every run, builds two step sequences, fills them with a fixed list
// of steps and runs them one after the other: the first with a validation step after each of its
// twelve registrations, the second with three pattern steps and no validation.

#include <memory>
#include <string>

#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

inline constexpr const char* first_inner_sequence_name = "two_sequence_first_";
inline constexpr const char* second_inner_sequence_name = "two_sequence_second_";

// Whole-model steps of the composite. Each leaves the model as it is and reports no change; each
// has its own record, so that it can be disabled on its own.
class builtin_model_step_a final : public model_step {
 public:
  INFERIUM_STEP_RECORD("builtin_model_step_a")
  bool run_on_model(const std::shared_ptr<graph::model>&) override { return false; }
};
class builtin_model_step_b final : public model_step {
 public:
  INFERIUM_STEP_RECORD("builtin_model_step_b")
  bool run_on_model(const std::shared_ptr<graph::model>&) override { return false; }
};
class builtin_model_step_c final : public model_step {
 public:
  INFERIUM_STEP_RECORD("builtin_model_step_c")
  bool run_on_model(const std::shared_ptr<graph::model>&) override { return false; }
};

// Registers the first sequence's twelve steps (the reshape-target step twice), each followed by a
// validation step while the sequence asks for one. Defined with the first rewrite steps
// (steps/first_rewrites/first_rewrite_sequences.cpp), which it registers.
void fill_first_inner_sequence(step_sequence& sequence);
// Registers the two matrix-multiply operand reshapes and the shape-of folding.
void fill_second_inner_sequence(step_sequence& sequence);

class two_sequence_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("two_sequence_step")
  // Runs the first sequence, then the second (with validation off), each with settings of its
  // own; true whatever the inner steps did.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

}  // namespace inferium::transformations
