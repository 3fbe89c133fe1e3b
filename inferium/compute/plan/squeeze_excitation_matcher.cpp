#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/conv/squeeze_excitation.hpp"
#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"

namespace inferium::compute {

namespace {

using work_type = dnnl_conv::squeeze_excitation_work;

// The one reader of `node`'s value when it is untaken, of f32 and of `shape`; null else.
const graph::node_base* next_of(const graph::node_base& node, const core::static_shape& shape,
                                const taken_map& taken) {
  const graph::node_base* next = only_reader(node);
  if (next == nullptr || taken.count(next) != 0 || !is_f32_static(*next) ||
      next->output_static_shape(0) != shape)
    return nullptr;
  return next;
}

// A 1x1 convolution of the pixel `from` (its only reader, of `in` channels) into `out` channels by
// a constant filter, and the per-channel bias after it when there is one: the filter, the bias
// into `bias`, the chain's end moved onto the last of them; null when `conv` is not such.
const float* pixel_convolution(const graph::node_base* conv, const graph::node_base*& end, std::uint64_t in,
                               std::uint64_t out, std::uint64_t batch, const taken_map& taken,
                               std::vector<float>& bias, std::vector<const graph::node_base*>& inner) {
  const auto* op = dynamic_cast<const ops::convolution_op*>(conv);
  if (op == nullptr || op->input_count() != 2 || op->input_source_node_ptr(0) != end ||
      op->strides() != ops::stride_list{1, 1} || op->padding_begin() != ops::padding_list{0, 0} ||
      op->padding_end() != ops::padding_list{0, 0})
    return nullptr;
  const core::tensor_handle filter = f32_constant_input(*op, 1);
  if (!core::handle_is_set(filter) || !core::tensor_handle_is_dense(filter) ||
      core::tensor_handle_shape(filter) != core::static_shape{out, in, 1, 1})
    return nullptr;
  inner.push_back(conv);
  end = conv;
  const core::static_shape shape{batch, out, 1, 1};
  const graph::node_base* next = next_of(*conv, shape, taken);
  if (const auto* add = dynamic_cast<const ops::element_wise_add_op*>(next);
      add != nullptr && add->input_count() == 2 &&
      add->get_broadcast_spec().kind == core::broadcast_kind::right_aligned) {
    const int chained = input_reading(*add, conv);
    if (chained >= 0) {
      if (std::optional<std::vector<float>> values =
              channel_values(*add, static_cast<std::uint64_t>(1 - chained), shape)) {
        bias = std::move(*values);
        inner.push_back(add);
        end = add;
      }
    }
  }
  return static_cast<const float*>(core::tensor_handle_data(filter));
}

// The activation after the first convolution: a relu, a clamp of ends exact in f32 or a swish
// (its sigmoid and product), or none; the chain's end moved onto it.
void activation_after(const graph::node_base*& end, const core::static_shape& shape, const taken_map& taken,
                      work_type& work, std::vector<const graph::node_base*>& inner) {
  const std::set<graph::input_port> readers = end->output_target_inputs(0);
  if (readers.size() == 2) {
    fused_operation op;
    if (swish_after(*end, readers, taken, shape, op) && op.what == fused_operation::kind::swish) {
      work.act = work_type::activation::swish;
      inner.push_back(op.sigmoid);
      inner.push_back(op.node);
      end = op.node;
    }
    return;
  }
  const graph::node_base* next = next_of(*end, shape, taken);
  if (is_a<ops::rectify_op>(next) && next->input_count() == 1) {
    work.act = work_type::activation::bounds;
    work.low = 0.0f;
    work.high = INFINITY;
  } else if (const auto* clamp = dynamic_cast<const ops::clamp_op*>(next);
             clamp != nullptr && clamp->input_count() == 1 && exact_in_float(clamp->min()) &&
             exact_in_float(clamp->max())) {
    work.act = work_type::activation::bounds;
    work.low = static_cast<float>(clamp->min());
    work.high = static_cast<float>(clamp->max());
  } else {
    return;
  }
  inner.push_back(next);
  end = next;
}

// The gate of the second convolution's value: a sigmoid, an hsigmoid or a hard_sigmoid of
// constant alpha and beta; false for anything else.
bool gate_of(const graph::node_base* gate, const graph::node_base* end, work_type& work) {
  if (gate == nullptr || gate->input_source_node_ptr(0) != end) return false;
  if (is_a<ops::logistic_op>(gate) && gate->input_count() == 1) {
    work.gate = work_type::gate_kind::sigmoid;
    return true;
  }
  if (is_a<ops::clamped_ramp_op>(gate) && gate->input_count() == 1) {
    work.gate = work_type::gate_kind::hsigmoid;
    return true;
  }
  if (is_a<ops::two_parameter_activation_op>(gate) && gate->input_count() == 3) {
    const std::optional<double> alpha = scalar_input(*gate, 1), beta = scalar_input(*gate, 2);
    if (!alpha || !beta || std::isnan(*alpha) || std::isnan(*beta)) return false;
    work.gate = work_type::gate_kind::hard_sigmoid;
    work.alpha = *alpha;
    work.beta = *beta;
    return true;
  }
  return false;
}

}  // namespace

// A squeeze-and-excitation block as exported networks write it: the mean of a feature map [N,C,H,W]
// over its plane (kept as [N,C,1,1]), a 1x1 convolution with its bias and an activation, a 1x1
// convolution back to C channels with its bias, a gate, and the product of the same feature map
// with the gate, each value read by the next operation alone. One step (squeeze_excitation.hpp);
// the group's kernel is null when the node starts no such block.
fusion_group match_squeeze_excitation(const graph::node_base& mean, const taken_map& taken) {
  fusion_group group;
  const auto* reduce = dynamic_cast<const ops::mean_reduction_op*>(&mean);
  if (reduce == nullptr || taken.count(&mean) != 0 || mean.input_count() != 2 || !is_f32_static(mean) ||
      !reduce->get_keep_reduced_axes() || !core::partial_shape_is_static(mean.input_partial_shape(0)) ||
      mean.input_element_type(0) != core::element_type_f32)
    return group;
  const core::static_shape data = mean.input_static_shape(0);
  const std::optional<std::vector<std::int64_t>> axes = integer_input(mean, 1);
  if (data.size() != 4 || !axes) return group;
  const std::set<std::int64_t> axis_set(axes->begin(), axes->end());
  if (axis_set != std::set<std::int64_t>{2, 3} && axis_set != std::set<std::int64_t>{-2, -1}) return group;
  work_type work;
  work.batch = static_cast<std::int64_t>(data[0]);
  work.channels = static_cast<std::int64_t>(data[1]);
  work.height = static_cast<std::int64_t>(data[2]);
  work.width = static_cast<std::int64_t>(data[3]);
  std::vector<const graph::node_base*> inner;
  const graph::node_base* end = &mean;
  // The first convolution squeezes the channels, the second gives them back.
  const graph::node_base* first = only_reader(mean);
  if (first == nullptr || taken.count(first) != 0 || !is_f32_static(*first)) return group;
  const core::static_shape squeezed = first->output_static_shape(0);
  if (squeezed.size() != 4 || squeezed[0] != data[0] || squeezed[2] != 1 || squeezed[3] != 1) return group;
  work.squeezed = static_cast<std::int64_t>(squeezed[1]);
  work.reduce_filter =
      pixel_convolution(first, end, data[1], squeezed[1], data[0], taken, work.reduce_bias, inner);
  if (work.reduce_filter == nullptr) return group;
  activation_after(end, squeezed, taken, work, inner);
  const core::static_shape pixel{data[0], data[1], 1, 1};
  const graph::node_base* second = only_reader(*end);
  if (second == nullptr || taken.count(second) != 0 || !is_f32_static(*second) ||
      second->output_static_shape(0) != pixel)
    return group;
  work.expand_filter =
      pixel_convolution(second, end, squeezed[1], data[1], data[0], taken, work.expand_bias, inner);
  if (work.expand_filter == nullptr) return group;
  const graph::node_base* gate = next_of(*end, pixel, taken);
  if (!gate_of(gate, end, work)) return group;
  inner.push_back(gate);
  // The product of the mean's own data with the gate, broadcast by numpy's rule.
  const auto* product = dynamic_cast<const ops::multiply_op*>(only_reader(*gate));
  if (product == nullptr || taken.count(product) != 0 || product->input_count() != 2 ||
      !is_f32_static(*product) || product->output_static_shape(0) != data ||
      product->get_broadcast_spec().kind != core::broadcast_kind::right_aligned)
    return group;
  const int at = input_reading(*product, gate);
  if (at < 0 || product->input_source(static_cast<std::uint64_t>(1 - at)) != mean.input_source(0))
    return group;
  inner.push_back(product);
  group.kernel = dnnl_conv::make_squeeze_excitation_kernel(std::move(work));
  if (group.kernel == nullptr) return group;
  group.head = &mean;
  group.last = product;
  group.inner = std::move(inner);
  return group;
}

}  // namespace inferium::compute
