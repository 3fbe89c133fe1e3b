#pragma once
// How a body-owning operation connects its body: input descriptions say which operation input
// feeds which body parameter (sliced along an axis, merged with a body result after each
// iteration, or passed as it is), output descriptions which body result feeds which operation
// output (the last value, or the values of every iteration concatenated along an axis).

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/ops/op_accessors.hpp"

namespace inferium::ops {

class input_description {
 public:
  input_description(std::uint64_t input_index, std::uint64_t body_parameter_index)
      : input_index(input_index), body_parameter_index(body_parameter_index) {}
  virtual ~input_description() = default;
  std::uint64_t input_index;
  std::uint64_t body_parameter_index;
};

// The parameter receives the operation input unchanged in every iteration.
class invariant_input_description final : public input_description {
 public:
  using input_description::input_description;
};

// The parameter receives one slice of length 1 along `axis` per iteration; a stride below 1
// walks the slices from the end.
class sliced_input_description final : public input_description {
 public:
  sliced_input_description(std::uint64_t input_index, std::uint64_t body_parameter_index, std::int64_t stride,
                           std::int64_t axis)
      : input_description(input_index, body_parameter_index), stride(stride), axis(axis) {}
  std::int64_t stride;
  std::int64_t axis;
};

// The parameter starts with the operation input and then takes the value of body result
// `body_result_index` of the previous iteration.
class merged_input_description final : public input_description {
 public:
  merged_input_description(std::uint64_t input_index, std::uint64_t body_parameter_index,
                           std::uint64_t body_result_index)
      : input_description(input_index, body_parameter_index), body_result_index(body_result_index) {}
  std::uint64_t body_result_index;
};

class output_description {
 public:
  output_description(std::uint64_t body_result_index, std::uint64_t output_index)
      : body_result_index(body_result_index), output_index(output_index) {}
  virtual ~output_description() = default;
  std::uint64_t body_result_index;
  std::uint64_t output_index;
};

// The result of the last iteration.
class body_output_description final : public output_description {
 public:
  using output_description::output_description;
};

// The results of every iteration joined along `axis`.
class concat_output_description final : public output_description {
 public:
  concat_output_description(std::uint64_t body_result_index, std::uint64_t output_index, std::int64_t axis)
      : output_description(body_result_index, output_index), axis(axis) {}
  std::int64_t axis;
};

// The loop's two special body ports: the parameter that receives the iteration number (negative
// for none) and the result that says whether to go on.
struct loop_special_ports {
  std::int64_t current_iteration_parameter_index = -1;
  std::int64_t condition_result_index = 0;
};

}  // namespace inferium::ops
