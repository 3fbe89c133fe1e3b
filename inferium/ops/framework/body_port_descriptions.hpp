#pragma once
// How a body-owning operation connects its body: input descriptions say which operation input
// feeds which body parameter (sliced along an axis, merged with a body result after each
// iteration, or passed as it is), output descriptions which body result feeds which operation
// output (the last value, or the values of every iteration concatenated along an axis).
// Every kind has a type record (the abstract kinds too, as the parents of their kinds), through
// which a description is told apart (`description_as`, `description_cast`), and a virtual copy.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/ops/framework/op_accessors.hpp"

namespace inferium::ops {

class INFERIUM_API input_description {
 public:
  input_description(std::uint64_t input_index, std::uint64_t body_parameter_index)
      : input_index(input_index), body_parameter_index(body_parameter_index) {}
  virtual ~input_description() = default;
  static const core::type_info_record& type_info();
  virtual const core::type_info_record& get_type_info() const = 0;
  // A new description of the same kind with equal fields.
  virtual std::shared_ptr<input_description> copy() const = 0;
  std::uint64_t input_index;
  std::uint64_t body_parameter_index;
};

// The parameter receives the operation input unchanged in every iteration.
class INFERIUM_API invariant_input_description final : public input_description {
 public:
  using input_description::input_description;
  static const core::type_info_record& type_info();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  std::shared_ptr<input_description> copy() const override {
    return std::make_shared<invariant_input_description>(*this);
  }
};

// The parameter receives one slice of length `part_size` along `axis` per iteration, the slices
// taken from `start` towards `end` in steps of `stride` (a stride below 1 walks them from the end).
// Validation reads the part size and the axis; host evaluation reads the stride's sign.
class INFERIUM_API sliced_input_description final : public input_description {
 public:
  sliced_input_description(std::uint64_t input_index, std::uint64_t body_parameter_index, std::int64_t start,
                           std::int64_t stride, std::int64_t part_size, std::int64_t end, std::int64_t axis)
      : input_description(input_index, body_parameter_index),
        start(start),
        stride(stride),
        part_size(part_size),
        end(end),
        axis(axis) {}
  // Slices of length 1 from the first to the last element (or back, for a stride below 1).
  sliced_input_description(std::uint64_t input_index, std::uint64_t body_parameter_index, std::int64_t stride,
                           std::int64_t axis)
      : sliced_input_description(input_index, body_parameter_index, 0, stride, 1, -1, axis) {}
  static const core::type_info_record& type_info();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  std::shared_ptr<input_description> copy() const override {
    return std::make_shared<sliced_input_description>(*this);
  }
  std::int64_t start = 0;
  std::int64_t stride = 1;
  std::int64_t part_size = 1;
  std::int64_t end = -1;
  std::int64_t axis = 0;
};

// The parameter starts with the operation input and then takes the value of body result
// `body_result_index` of the previous iteration.
class INFERIUM_API merged_input_description final : public input_description {
 public:
  merged_input_description(std::uint64_t input_index, std::uint64_t body_parameter_index,
                           std::uint64_t body_result_index)
      : input_description(input_index, body_parameter_index), body_result_index(body_result_index) {}
  static const core::type_info_record& type_info();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  std::shared_ptr<input_description> copy() const override {
    return std::make_shared<merged_input_description>(*this);
  }
  std::uint64_t body_result_index;
};

class INFERIUM_API output_description {
 public:
  output_description(std::uint64_t body_result_index, std::uint64_t output_index)
      : body_result_index(body_result_index), output_index(output_index) {}
  virtual ~output_description() = default;
  static const core::type_info_record& type_info();
  virtual const core::type_info_record& get_type_info() const = 0;
  virtual std::shared_ptr<output_description> copy() const = 0;
  std::uint64_t body_result_index;
  std::uint64_t output_index;
};

// The result of iteration `iteration`; -1 stands for the value after the last iteration (the only
// value host evaluation hands out).
class INFERIUM_API body_output_description final : public output_description {
 public:
  body_output_description(std::uint64_t body_result_index, std::uint64_t output_index, std::int64_t iteration)
      : output_description(body_result_index, output_index), iteration(iteration) {}
  body_output_description(std::uint64_t body_result_index, std::uint64_t output_index)
      : body_output_description(body_result_index, output_index, -1) {}
  static const core::type_info_record& type_info();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  std::shared_ptr<output_description> copy() const override {
    return std::make_shared<body_output_description>(*this);
  }
  std::int64_t iteration = -1;
};

// The results of every iteration joined along `axis`. Start, stride, part size and end describe
// the joined slices as the sliced inputs do; the loop accepts only whole results in order.
class INFERIUM_API concat_output_description final : public output_description {
 public:
  concat_output_description(std::uint64_t body_result_index, std::uint64_t output_index, std::int64_t start,
                            std::int64_t stride, std::int64_t part_size, std::int64_t end, std::int64_t axis)
      : output_description(body_result_index, output_index),
        start(start),
        stride(stride),
        part_size(part_size),
        end(end),
        axis(axis) {}
  concat_output_description(std::uint64_t body_result_index, std::uint64_t output_index, std::int64_t axis)
      : concat_output_description(body_result_index, output_index, 0, 1, 1, -1, axis) {}
  static const core::type_info_record& type_info();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  std::shared_ptr<output_description> copy() const override {
    return std::make_shared<concat_output_description>(*this);
  }
  std::int64_t start = 0;
  std::int64_t stride = 1;
  std::int64_t part_size = 1;
  std::int64_t end = -1;
  std::int64_t axis = 0;
};

// The description as kind `T` when its record is `T`'s or descends from it, else null.
template <typename T, typename B>
const T* description_as(const B* description) {
  if (description == nullptr || !description->get_type_info().is_castable(T::type_info())) return nullptr;
  return static_cast<const T*>(description);
}
// The same on a shared description: the same shared object, or an empty pointer.
template <typename T, typename B>
std::shared_ptr<T> description_cast(const std::shared_ptr<B>& description) {
  if (description_as<T>(description.get()) == nullptr) return nullptr;
  return std::static_pointer_cast<T>(description);
}

// The loop's two special body ports: the parameter that receives the iteration number (negative
// for none) and the result that says whether to go on.
struct INFERIUM_API loop_special_ports {
  std::int64_t current_iteration_parameter_index = -1;
  std::int64_t condition_result_index = 0;
};

}  // namespace inferium::ops
