// The mean-variance kernel: compensated (Kahan) sums per group of the reduced axes, all in single
// precision, then the centring and the division.

#include <cmath>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

namespace {

constexpr const char* axes_type_message = "The normalised axes must be i32 or i64, not ";
constexpr const char* axis_range_message = "A normalised axis lies outside the data's rank: ";
constexpr const char* tensor_count_message =
    "Normalisation evaluates two input tensors and one output tensor";

// Where every element of `shape` falls in the reduced shape (the group it belongs to).
std::vector<std::uint64_t> group_of_elements(const core::static_shape& shape,
                                             const std::set<std::uint64_t>& axes, std::uint64_t& groups) {
  // A reduced axis keeps stride 0, so elements that differ only along reduced axes get the same
  // group number. Shape {2, 3, 4} with axis 1 reduced gives strides {4, 0, 1} and 8 groups;
  // coordinate (1, 2, 3) falls in group 4 + 0 + 3 = 7.
  std::vector<std::uint64_t> stride(shape.size(), 0);
  groups = 1;
  for (std::size_t k = shape.size(); k-- > 0;) {
    if (axes.count(k) != 0) continue;
    stride[k] = groups;
    groups *= shape[k];
  }
  std::vector<std::uint64_t> group;
  group.reserve(shape_element_count(shape));
  // The walk has to follow the order of the flat buffers, because the other functions use group[i]
  // for flat element i.
  for (coordinate_iterator it(shape); !it.at_end(); it.increment()) {
    const coordinate& c = *it;
    std::uint64_t j = 0;
    for (std::size_t k = 0; k < c.size(); ++k) j += c[k] * stride[k];
    group.push_back(j);
  }
  return group;
}

// Per group, the mean by compensated summation; an infinite or NaN value or sum adds plainly.
std::vector<float> group_means(const float* in, const std::vector<std::uint64_t>& group,
                               std::uint64_t groups) {
  std::vector<float> sum(groups, 0.0f), compensation(groups, 0.0f);
  for (std::size_t i = 0; i < group.size(); ++i) {
    const std::uint64_t j = group[i];
    const float v = in[i];
    const float s = sum[j];
    // With an infinite sum, t - s below would be infinity minus infinity, and the NaN would reach
    // the next sum through the compensation. Plain addition keeps an infinite group infinite
    // unless a NaN or the opposite infinity joins it.
    if (!std::isfinite(v) || !std::isfinite(s)) {
      sum[j] = v + s;
      continue;
    }
    const float y = v - compensation[j];
    const float t = s + y;
    // The rounding error of the addition; it is zero in exact algebra, so the expression must not
    // be simplified or reordered. With s = 16777216 and v = 1, t rounds back to 16777216 and the
    // compensation becomes -1; the next 1 is then added as 2 and gives 16777218.
    compensation[j] = (t - s) - y;
    sum[j] = t;
  }
  // Groups are equally large, so the division is exact: 24 elements in 8 groups make 3 each. The
  // caller's early return for an empty shape keeps `groups` from being 0.
  const float count = static_cast<float>(group.size() / groups);
  for (float& s : sum) s = s / count;
  return sum;
}

}  // namespace

void mean_variance_norm_kernel(const float* data, float* out, const core::static_shape& shape,
                               const std::set<std::uint64_t>& axes, bool scale_by_deviation, float epsilon,
                               std::int32_t placement) {
  const std::uint64_t n = shape_element_count(shape);
  // No element: nothing to write (and no group to divide by).
  if (n == 0) return;
  std::uint64_t groups = 0;
  const std::vector<std::uint64_t> group = group_of_elements(shape, axes, groups);
  const std::vector<float> mean = group_means(data, group, groups);
  for (std::uint64_t i = 0; i < n; ++i) out[i] = data[i] - mean[group[i]];
  if (!scale_by_deviation) return;
  // The mean of the squared centred values is the variance over the full group size. A group 1, 2,
  // 3 is centred to -1, 0, 1 and has variance 2/3, so with epsilon 0 it ends as about -1.2247, 0,
  // 1.2247.
  std::vector<float> squares(n);
  for (std::uint64_t i = 0; i < n; ++i) squares[i] = out[i] * out[i];
  std::vector<float> denominator = group_means(squares.data(), group, groups);
  // A non-zero placement adds epsilon outside the root, zero adds it inside. Variance 4 and
  // epsilon 0.5 give 2.5 or about 2.1213. For a constant group a positive epsilon is what keeps
  // this from being 0 / 0.
  for (float& d : denominator) d = placement != 0 ? std::sqrt(d) + epsilon : std::sqrt(d + epsilon);
  for (std::uint64_t i = 0; i < n; ++i) out[i] = out[i] / denominator[group[i]];
}

bool mean_variance_norm_run(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                            bool scale_by_deviation, float epsilon, std::int32_t placement) {
  INFERIUM_CHECK(inputs.size() == 2 && outputs.size() == 1, tensor_count_message);
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  const auto rank = static_cast<std::int64_t>(shape.size());
  const core::element_type axes_type = core::tensor_handle_element_type(inputs[1]);
  if (axes_type != core::element_type_i32 && axes_type != core::element_type_i64)
    INFERIUM_THROW(axes_type_message, axes_type);
  // A set, so an axis named twice counts once: at rank 4, -1 and 3 are the same entry.
  std::set<std::uint64_t> axes;
  const std::uint64_t count = core::tensor_handle_element_count(inputs[1]);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::int64_t v =
        axes_type == core::element_type_i32
            ? static_cast<const std::int32_t*>(core::tensor_handle_data(inputs[1], axes_type))[i]
            : static_cast<const std::int64_t*>(core::tensor_handle_data(inputs[1], axes_type))[i];
    if (v < 0) v += rank;
    // The message shows the axis after the rank was added: -5 at rank 4 is reported as -1.
    INFERIUM_CHECK(v >= 0 && v < rank, axis_range_message, v);
    axes.insert(static_cast<std::uint64_t>(v));
  }
  // The output takes the data's shape, so the kernel never writes past it.
  core::tensor_handle_set_shape(outputs[0], shape);
  mean_variance_norm_kernel(
      static_cast<const float*>(core::tensor_handle_data(inputs[0], core::element_type_f32)),
      static_cast<float*>(core::tensor_handle_data(outputs[0], core::element_type_f32)), shape, axes,
      scale_by_deviation, epsilon, placement);
  return true;
}

}  // namespace inferium::ops
