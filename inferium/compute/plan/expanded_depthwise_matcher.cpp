#include <optional>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/conv/expanded_depthwise.hpp"
#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"

namespace inferium::compute {

namespace {

// The filter of a convolution when a constant of f32 of this shape gives it, else null.
const float* filter_of(const graph::node_base& conv, const core::static_shape& shape) {
  const core::tensor_handle t = f32_constant_input(conv, 1);
  if (!core::handle_is_set(t) || !core::tensor_handle_is_dense(t) || core::tensor_handle_shape(t) != shape)
    return nullptr;
  return static_cast<const float*>(core::tensor_handle_data(t));
}

// Where a chain of the matched operations stands: its last operation and the value's shape.
struct chain_end {
  const graph::node_base* node;
  core::static_shape shape;
};

// The next operation of the chain when it is the one reader of the chain's value, of its shape
// and not taken yet, else null.
const graph::node_base* next_of(const chain_end& end, const taken_map& taken) {
  const graph::node_base* next = only_reader(*end.node);
  if (next == nullptr || taken.count(next) != 0 || !is_f32_static(*next) ||
      next->output_static_shape(0) != end.shape)
    return nullptr;
  return next;
}

// A per-channel bias after the chain's end (taken into `bias`, the end moved onto it), then a
// relu or a clamp of ends exact in f32 (into `finish`): either may be missing. `inner` gathers the
// operations taken. The swishes and hard swishes of EfficientNet's and MobileNet v3's blocks are
// left to the convolutions' own fused tails: with them as the step's finish, EfficientNet-B0 took
// 2 % longer on one thread and MobileNet v3 Large 4 %, the sigmoids of the expansion's values
// costing as much as the wide value's trip through memory saves.
void bias_and_finish(chain_end& end, const taken_map& taken, std::vector<float>& bias,
                     dnnl_conv::depthwise_finish& finish, std::vector<const graph::node_base*>& inner) {
  const graph::node_base* next = next_of(end, taken);
  if (const auto* add = dynamic_cast<const ops::element_wise_add_op*>(next);
      add != nullptr && add->input_count() == 2 &&
      add->get_broadcast_spec().kind == core::broadcast_kind::right_aligned) {
    const int chained = input_reading(*add, end.node);
    if (chained >= 0) {
      if (std::optional<std::vector<float>> values =
              channel_values(*add, static_cast<std::uint64_t>(1 - chained), end.shape)) {
        bias = std::move(*values);
        end.node = add;
        inner.push_back(add);
        next = next_of(end, taken);
      }
    }
  }
  if (is_a<ops::rectify_op>(next) && next->input_count() == 1) {
    finish.low = 0.0f;
  } else if (const auto* clamp = dynamic_cast<const ops::clamp_op*>(next);
             clamp != nullptr && clamp->input_count() == 1 && exact_in_float(clamp->min()) &&
             exact_in_float(clamp->max())) {
    finish.low = static_cast<float>(clamp->min());
    finish.high = static_cast<float>(clamp->max());
  } else {
    return;
  }
  end.node = next;
  inner.push_back(next);
}

}  // namespace

// A 1x1 convolution of stride 1 and no padding (its bias and finish after it) read alone by a
// depthwise convolution of a 3x3, 5x5 or 7x7 window padded by half the window at the start (by as
// much or less at the end) and of stride 1 or 2 (its bias and finish after it), of constant
// filters: one step of the fused expansion and depthwise kernel (expanded_depthwise.hpp).
fusion_group match_expanded_depthwise(const graph::node_base& node, const taken_map& taken) {
  fusion_group group;
  const auto* expansion = dynamic_cast<const ops::convolution_op*>(&node);
  if (expansion == nullptr || taken.count(&node) != 0 || node.input_count() != 2 || !is_f32_static(node) ||
      !core::partial_shape_is_static(node.input_partial_shape(0)))
    return group;
  const core::static_shape data = node.input_static_shape(0), wide_shape = node.output_static_shape(0);
  if (data.size() != 4 || wide_shape.size() != 4 || wide_shape[0] != data[0] || wide_shape[2] != data[2] ||
      wide_shape[3] != data[3] || expansion->strides() != ops::stride_list{1, 1} ||
      expansion->dilations() != ops::stride_list{1, 1} ||
      expansion->padding_begin() != ops::padding_list{0, 0} ||
      expansion->padding_end() != ops::padding_list{0, 0})
    return group;
  dnnl_conv::expanded_depthwise_work work;
  work.batch = static_cast<std::int64_t>(data[0]);
  work.in_channels = static_cast<std::int64_t>(data[1]);
  work.wide = static_cast<std::int64_t>(wide_shape[1]);
  work.height = static_cast<std::int64_t>(data[2]);
  work.width = static_cast<std::int64_t>(data[3]);
  work.expand_filter = filter_of(node, {wide_shape[1], data[1], 1, 1});
  if (work.expand_filter == nullptr) return group;
  std::vector<const graph::node_base*> inner;
  chain_end end{&node, wide_shape};
  bias_and_finish(end, taken, work.expand_bias, work.expand_tail, inner);
  const auto* depthwise = dynamic_cast<const ops::grouped_convolution_op*>(only_reader(*end.node));
  if (depthwise == nullptr || taken.count(depthwise) != 0 || depthwise->input_count() != 2 ||
      depthwise->input_source_node_ptr(0) != end.node || !is_f32_static(*depthwise))
    return group;
  const std::uint64_t stride = depthwise->strides().size() == 2 ? depthwise->strides()[0] : 0;
  const core::partial_shape& filter_shape = depthwise->input_partial_shape(1);
  if (!core::partial_shape_is_static(filter_shape) || core::partial_shape_static_rank(filter_shape) != 5)
    return group;
  const std::uint64_t window = depthwise->input_static_shape(1)[3];
  const auto pad = static_cast<std::int64_t>(window / 2);
  const ops::padding_list& pad_end = depthwise->padding_end();
  if ((stride != 1 && stride != 2) || depthwise->strides()[1] != stride ||
      (window != 3 && window != 5 && window != 7) || depthwise->dilations() != ops::stride_list{1, 1} ||
      depthwise->padding_begin() != ops::padding_list{pad, pad} || pad_end.size() != 2 || pad_end[0] < 0 ||
      pad_end[0] > pad || pad_end[1] < 0 || pad_end[1] > pad)
    return group;
  const core::static_shape out{data[0], wide_shape[1], (data[2] - 1) / stride + 1,
                               (data[3] - 1) / stride + 1};
  if (depthwise->output_static_shape(0) != out) return group;
  work.stride = static_cast<std::int64_t>(stride);
  work.window = static_cast<std::int64_t>(window);
  work.depthwise_filter = filter_of(*depthwise, {wide_shape[1], 1, 1, window, window});
  if (work.depthwise_filter == nullptr) return group;
  inner.push_back(depthwise);
  end = {depthwise, out};
  bias_and_finish(end, taken, work.depthwise_bias, work.depthwise_tail, inner);
  group.kernel = dnnl_conv::make_expanded_depthwise_kernel(std::move(work));
  if (group.kernel == nullptr) return group;
  group.head = &node;
  group.last = end.node;
  group.inner = std::move(inner);
  return group;
}

}  // namespace inferium::compute
