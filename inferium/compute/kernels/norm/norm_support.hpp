#pragma once
// Helpers shared by the normalisation, resize and colour kernels: floating-point tensors seen as
// 32-bit floats (16-bit floats are widened into a copy and narrowed back when the output is
// written), axis normalisation and the grouping of elements by the axes a reduction keeps.

#include <cstdint>
#include <set>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute::dnnl_other {
// Log-softmax over the last axis of f32 data of static, non-empty shape on AVX2 with FMA
// (softmax_kernels.cpp); null else.
kernel_ptr make_row_log_softmax(const graph::node_base& node, std::int64_t axis);
}  // namespace inferium::compute::dnnl_other

namespace inferium::compute::norm {

// The element types the floating-point kernels of this folder take.
inline bool is_float_kernel_type(const core::element_type& t) {
  return t == core::element_type_f32 || t == core::element_type_f16 || t == core::element_type_bf16;
}

// A floating-point input as 32-bit floats: the tensor's own memory for f32, a widened copy else.
class float_input {
 public:
  explicit float_input(const core::tensor_handle& t) {
    const core::element_type& type = core::tensor_handle_element_type(t);
    const std::uint64_t n = core::tensor_handle_element_count(t);
    if (type == core::element_type_f32) {
      data_ = static_cast<const float*>(core::tensor_handle_data(t));
      return;
    }
    const auto* bits = static_cast<const std::uint16_t*>(core::tensor_handle_data(t));
    copy_.resize(n);
    if (type == core::element_type_f16) {
      for (std::uint64_t i = 0; i < n; ++i) copy_[i] = core::f16_to_f32(bits[i]);
    } else if (type == core::element_type_bf16) {
      for (std::uint64_t i = 0; i < n; ++i) copy_[i] = core::bf16_to_f32(bits[i]);
    } else {
      INFERIUM_THROW("A floating-point kernel was given a tensor of ", type);
    }
    data_ = copy_.data();
  }
  const float* data() const { return data_; }
  float operator[](std::size_t i) const { return data_[i]; }

 private:
  std::vector<float> copy_;
  const float* data_ = nullptr;
};

// A floating-point output written as 32-bit floats: the tensor's memory for f32, a scratch buffer
// narrowed into the tensor by finish() else.
class float_output {
 public:
  explicit float_output(core::tensor_handle& t) : tensor_(t) {
    if (core::tensor_handle_element_type(t) == core::element_type_f32) {
      data_ = static_cast<float*>(core::tensor_handle_data(t));
    } else {
      scratch_.resize(core::tensor_handle_element_count(t));
      data_ = scratch_.data();
    }
  }
  float* data() { return data_; }
  void finish() {
    const core::element_type& type = core::tensor_handle_element_type(tensor_);
    if (type == core::element_type_f32) return;
    auto* bits = static_cast<std::uint16_t*>(core::tensor_handle_data(tensor_));
    if (type == core::element_type_f16) {
      for (std::size_t i = 0; i < scratch_.size(); ++i) bits[i] = core::f32_to_f16(scratch_[i]);
    } else {
      for (std::size_t i = 0; i < scratch_.size(); ++i) bits[i] = core::f32_to_bf16(scratch_[i]);
    }
  }

 private:
  core::tensor_handle& tensor_;
  std::vector<float> scratch_;
  float* data_ = nullptr;
};

// An axis in [-rank, rank) as an index below the rank; anything else is a general error.
inline std::size_t normalized_axis(std::int64_t axis, std::size_t rank) {
  const auto r = static_cast<std::int64_t>(rank);
  INFERIUM_CHECK(axis >= -r && axis < r, "The axis ", axis, " lies outside rank ", rank);
  return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

inline std::set<std::size_t> normalized_axes(const std::vector<std::int64_t>& axes, std::size_t rank) {
  std::set<std::size_t> out;
  for (std::int64_t a : axes) out.insert(normalized_axis(a, rank));
  return out;
}

// The shape seen as [outer, length, inner] around one axis.
struct axis_split {
  std::size_t outer = 1;
  std::size_t length = 1;
  std::size_t inner = 1;
};

inline axis_split split_at_axis(const core::static_shape& shape, std::size_t axis) {
  axis_split s;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k < axis)
      s.outer *= shape[k];
    else if (k == axis)
      s.length = shape[k];
    else
      s.inner *= shape[k];
  }
  return s;
}

// For each element of a dense row-major tensor of `shape`, the index of its group: the elements
// that agree on every axis outside `reduced` share one group. Groups are numbered row-major over
// the kept axes; `group_count` receives their number.
inline std::vector<std::size_t> reduction_groups(const core::static_shape& shape,
                                                 const std::set<std::size_t>& reduced,
                                                 std::size_t& group_count) {
  const std::size_t rank = shape.size();
  std::vector<std::size_t> group_stride(rank, 0);
  std::size_t stride = 1;
  for (std::size_t k = rank; k-- > 0;) {
    if (reduced.count(k) != 0) continue;
    group_stride[k] = stride;
    stride *= shape[k];
  }
  group_count = stride;
  std::size_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  std::vector<std::size_t> groups(n);
  if (n == 0) return groups;
  std::vector<std::uint64_t> at(rank, 0);
  std::size_t group = 0;
  for (std::size_t i = 0; i < n; ++i) {
    groups[i] = group;
    for (std::size_t k = rank; k-- > 0;) {
      if (++at[k] < shape[k]) {
        group += group_stride[k];
        break;
      }
      group -= group_stride[k] * (shape[k] - 1);
      at[k] = 0;
    }
  }
  return groups;
}

}  // namespace inferium::compute::norm
