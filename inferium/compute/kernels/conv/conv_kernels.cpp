// Convolution kernels over oneDNN primitives: the forward convolution (plain, grouped and
// depthwise as a grouped one of one channel per group) and the transposed convolution (plain and
// grouped), in f32, over 1 to 3 spatial axes. The primitive is made when the kernel is, from the
// node's static shapes and its paddings as shape inference derives them; a constant filter is
// reordered into the primitive's layout then, once. Data and output stay in the caller's plain
// layout and are reordered around the primitive when it works in a blocked one.
// The depthwise 3x3 window of step 1 and padding 1 with a constant filter, away from other
// convolutions, is computed here on the plain layout instead (depthwise3x3_kernel), without the
// reorders. The 3x3 window of step 1 and padding 1 of a plain convolution with a constant filter
// runs by Winograd's minimal filtering where that pays off, and the 1x1 window of small images on
// several threads as products of the blocked layout, and the grouped 3x3 window of groups of 2 or
// 4 channels, or of 8 or 16 (whole blocks), directly (blocked_conv_kernels.hpp), with the tails the
// primitive would take but for gelu.
//
// A node of another element type, of a dynamic shape, of negative paddings or whose requested
// output size is not a constant runs through its host evaluation.
//
// The forward convolutions also have fused kernels (kernel.hpp): the plan hands them the chain
// after the node, a per-channel bias becomes the primitive's bias, a relu eltwise post-operations
// that keep a NaN, an added tensor a sum post-operation (the tensor is first reordered into the
// destination, which the primitive then adds to), and clamps that end the chain a pass of the
// kernel's own over the destination after the primitive (dnnl_conv_support.hpp, tail_of). A tail
// is taken only when the primitive made with it is the same implementation as the node's alone.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/crowd_switch_kernel.hpp"
#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/conv/depthwise_row_conv.hpp"
#include "inferium/compute/kernels/conv/dilated_row_conv.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/exp_avx512.hpp"
#include "inferium/compute/kernels/matrix/row_product.hpp"
#include "inferium/compute/kernels/conv/window_conv.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/convolution/transposed_convolution_op.hpp"
#include "inferium/ops/convolution/windowed_shape_inference.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// What the primitive is made from: oneDNN's logical weights dims (with the group axis first for a
// grouped node) and the strides by which the node's filter holds them, and the window arithmetic
// in oneDNN's terms (dilation 0 is a dense window).
struct convolution_geometry {
  core::static_shape data;
  core::static_shape output;
  dnnl::memory::dims weights_dims;
  dnnl::memory::dims weights_strides;
  std::int64_t weights_offset = 0;  // of the first weight in the filter's elements
  dnnl::memory::dims strides;
  dnnl::memory::dims dilations;
  dnnl::memory::dims padding_begin;
  dnnl::memory::dims padding_end;
};

class convolution_kernel final : public fused_sum_kernel {
 public:
  // `tail` null: the node alone. Else the kernel computes the chain's last value, and a primitive
  // that only a slower implementation makes with the tail is refused (a general error), so that
  // fusing never costs speed.
  convolution_kernel(const graph::node_base& node, const convolution_geometry& g, bool transposed,
                     const primitive_tail* tail, kernel_ptr fallback)
      : fallback_(std::move(fallback)), output_shape_(g.output) {
    using tag = dnnl::memory::format_tag;
    const dnnl::memory::desc src_plain = dense_f32(to_dims(g.data));
    const dnnl::memory::desc dst_plain = dense_f32(to_dims(g.output));
    const dnnl::memory::desc weights_plain(g.weights_dims, dnnl::memory::data_type::f32, g.weights_strides);
    dnnl::memory::desc src_any(src_plain.dims(), dnnl::memory::data_type::f32, tag::any);
    dnnl::memory::desc dst_any(dst_plain.dims(), dnnl::memory::data_type::f32, tag::any);
    const dnnl::memory::desc weights_any(g.weights_dims, dnnl::memory::data_type::f32, tag::any);
    // The node alone on the implementation oneDNN takes of layouts of its choice; where that keeps
    // the data or the result in another layout than a plain one or blocks of eight (channels last),
    // both are named in blocks of eight and the node alone is described again below.
    std::optional<dnnl::convolution_forward::primitive_desc> alone;
    const std::size_t rank = src_plain.dims().size();
    if (!transposed && rank >= 3 && rank <= 5) {
      alone = avx2_description<dnnl::convolution_forward::primitive_desc>(
          dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                                          dnnl::algorithm::convolution_direct, src_any, weights_any, dst_any,
                                          g.strides, g.dilations, g.padding_begin, g.padding_end),
          user_scratchpad_attr(), cpu_engine());
      if (!plain_or_eight_blocked(alone->src_desc()) || !plain_or_eight_blocked(alone->dst_desc())) {
        const tag eight = rank == 3 ? tag::nCw8c : rank == 4 ? tag::nChw8c : tag::nCdhw8c;
        src_any = dnnl::memory::desc(src_plain.dims(), dnnl::memory::data_type::f32, eight);
        dst_any = dnnl::memory::desc(dst_plain.dims(), dnnl::memory::data_type::f32, eight);
        alone.reset();
      }
    }
    dnnl::primitive_attr attr = user_scratchpad_attr();
    dnnl::memory::desc src_wanted, weights_wanted, dst_wanted;
    if (transposed) {
      const dnnl::deconvolution_forward::desc d(
          dnnl::prop_kind::forward_inference, dnnl::algorithm::deconvolution_direct, src_any, weights_any,
          dst_any, g.strides, g.dilations, g.padding_begin, g.padding_end);
      const auto pd = avx2_description<dnnl::deconvolution_forward::primitive_desc>(d, attr, cpu_engine());
      primitive_ = std::make_unique<dnnl::deconvolution_forward>(pd);
      src_wanted = pd.src_desc();
      weights_wanted = pd.weights_desc();
      dst_wanted = pd.dst_desc();
      scratchpad_ = pd.scratchpad_desc();
    } else {
      const dnnl::convolution_forward::desc d(
          dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, src_any, weights_any,
          dst_any, g.strides, g.dilations, g.padding_begin, g.padding_end);
      if (!alone) alone = avx2_description<dnnl::convolution_forward::primitive_desc>(d, attr, cpu_engine());
      std::optional<dnnl::convolution_forward::primitive_desc> pd;
      if (tail == nullptr) {
        pd = alone;
      } else {
        const dnnl::memory::dim channels = dst_plain.dims()[1];
        const dnnl::memory::desc bias_desc({channels}, dnnl::memory::data_type::f32, tag::x);
        const dnnl::convolution_forward::desc biased(
            dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, src_any, weights_any,
            bias_desc, dst_any, g.strides, g.dilations, g.padding_begin, g.padding_end);
        attr.set_post_ops(tail->post_ops);
        pd = avx2_description<dnnl::convolution_forward::primitive_desc>(tail->bias.empty() ? d : biased,
                                                                         attr, cpu_engine());
        // The implementation the node alone gets: the tail must not push the primitive off it.
        if (pd->impl_info_str() != alone->impl_info_str()) {
          INFERIUM_THROW("The fused convolution runs on ", pd->impl_info_str(), ", not ",
                         alone->impl_info_str());
        }
        if (!tail->bias.empty()) {
          bias_desc_ = bias_desc;
          bias_ = allocate_aligned(tail->bias.size() * sizeof(float));
          std::copy(tail->bias.begin(), tail->bias.end(), static_cast<float*>(bias_.get()));
        }
        adds_tensor_ = tail->adds_tensor;
        swish_after_ = tail->swish_after;
        tanh_after_ = tail->tanh_after;
        gate_after_ = tail->gate_after;
        gate_alpha_ = tail->gate_alpha;
        gate_beta_ = tail->gate_beta;
        bounds_after_ = tail->bounds_after;
        make_plain_relus(node, g, *tail, tail->bias.empty() ? d : biased, *pd);
      }
      primitive_ = std::make_unique<dnnl::convolution_forward>(*pd);
      src_wanted = pd->src_desc();
      weights_wanted = pd->weights_desc();
      dst_wanted = pd->dst_desc();
      scratchpad_ = pd->scratchpad_desc();
    }
    src_.set_input(src_plain, src_wanted);
    dst_.set_output(dst_plain, dst_wanted);
    if (adds_tensor_) added_.set_input(dst_plain, dst_wanted);
    if (const graph::constant_node* filter = constant_input(node, 1)) {
      packed_ = pack_weights(weights_plain, static_cast<const float*>(filter->data()) + g.weights_offset,
                             weights_wanted);
    } else {
      weights_.set_input(weights_plain, weights_wanted);
    }
    input_count_ = node.input_count() + (adds_tensor_ ? 1 : 0);
  }

  // The primitive's own layouts of the data and the result (blocked channels), which a value
  // between two such kernels keeps.
  std::string native_output_layout() const override { return native_layout_of(dst_.plain, dst_.wanted); }
  std::uint64_t native_output_bytes() const override { return dst_.wanted.get_size(); }
  // Input 0, and the tensor a fused sum adds (the last input) in the destination's layout.
  std::string native_input_layout(std::size_t index) const override {
    if (index == 0) return native_layout_of(src_.plain, src_.wanted);
    if (is_added(index)) return native_layout_of(added_.plain, added_.wanted);
    return {};
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::tensor_handle* dense_out =
        dense_output_or_fallback(outputs, inputs, input_count_, output_shape_, fallback_.get(), context);
    if (dense_out == nullptr) return;
    core::tensor_handle& out = *dense_out;
    void* out_data = core::tensor_handle_data(out);
    dnnl::stream& stream = dnnl_support::thread_stream();
    std::unordered_map<int, dnnl::memory> args;
    args[DNNL_ARG_SRC] = native_input_
                             ? dnnl::memory(src_.wanted, cpu_engine(), core::tensor_handle_data(inputs[0]))
                             : src_.input(stream, core::tensor_handle_data(inputs[0]), buffer_slot::source);
    if (packed_) {
      args[DNNL_ARG_WEIGHTS] = dnnl::memory(packed_->desc, cpu_engine(), packed_->get());
    } else {
      args[DNNL_ARG_WEIGHTS] =
          weights_.input(stream, core::tensor_handle_data(inputs[1]), buffer_slot::weights);
    }
    if (bias_) args[DNNL_ARG_BIAS] = dnnl::memory(bias_desc_, cpu_engine(), bias_.get());
    const dnnl::memory dst = native_output_ ? dnnl::memory(dst_.wanted, cpu_engine(), out_data)
                                            : dst_.output(out_data, buffer_slot::destination);
    if (adds_tensor_) {
      // The sum post-operation adds what the destination holds: the added tensor, in the
      // destination's layout.
      const core::tensor_handle& added = inputs.back();
      if (native_added_) {
        if (core::tensor_handle_data(added) != dst.get_data_handle())
          parallel_copy(dst.get_data_handle(), core::tensor_handle_data(added), added_.wanted.get_size());
      } else if (added_.to_wanted) {
        dnnl::memory user(added_.plain, cpu_engine(), core::tensor_handle_data(added));
        dnnl::memory held = dst;
        added_.to_wanted->execute(stream, user, held);
      } else if (core::tensor_handle_data(added) != out_data) {
        parallel_copy(out_data, core::tensor_handle_data(added), added_.plain.get_size());
      }
    }
    args[DNNL_ARG_DST] = dst;
    add_scratchpad(args, scratchpad_);
    const dnnl::primitive* primitive = primitive_.get();
    // With an added tensor, on one thread alone: on several, the pass over the added tensor (which
    // other threads than the primitive's wrote or will write) cost more than the exponential
    // (ResNet-50 on eight threads 14.05 -> 14.46 ms, on two no faster).
    if (plain_relus_ && (!adds_tensor_ || host::parallel_thread_count() == 1)) {
      stream.wait();
      // The data within the limit, and the added tensor (in the destination now) without a NaN.
      const dnnl::memory& src = args[DNNL_ARG_SRC];
      const auto size_of = [](const dnnl::memory& m) {
        return static_cast<std::int64_t>(m.get_desc().get_size() / sizeof(float));
      };
      if (values_within_both(static_cast<const float*>(src.get_data_handle()), size_of(src),
                             plain_relus_limit_, static_cast<const float*>(dst.get_data_handle()),
                             adds_tensor_ ? size_of(dst) : 0, std::numeric_limits<float>::infinity()))
        primitive = plain_relus_.get();
    }
    primitive->execute(stream, args);
    if (swish_after_ || tanh_after_ || gate_after_ || !bounds_after_.empty()) {
      stream.wait();
      // Padded channels hold zeros, which the swish, the tanh and the bounds (of ranges holding 0)
      // keep.
      auto* values = static_cast<float*>(dst.get_data_handle());
      const auto count = static_cast<std::int64_t>(dst.get_desc().get_size() / sizeof(float));
      parallel_parts((count + 7) / 8, 2048, [&](std::int64_t begin, std::int64_t end) {
        float* from = values + begin * 8;
        const std::int64_t n = std::min(count, end * 8) - begin * 8;
        for (const dnnl_other::value_bounds& b : bounds_after_)
          dnnl_other::bound(from, from, n, b.low, b.high);
        if (swish_after_) dnnl_other::swish_in_place(from, n);
        if (tanh_after_) dnnl_other::tanh_in_place_avx2(from, n);
        if (gate_after_) dnnl_other::hard_sigmoid_gate_in_place_avx2(from, n, gate_alpha_, gate_beta_);
      });
    }
    if (!native_output_) dst_.finish_output(stream, dst, out_data);
    stream.wait();
  }

 private:
  // The primitive with the tail's relus as oneDNN's relu, for the runs whose data can make no NaN
  // (plain_relus_primitive): where the filter is a constant held densely, and each sum of at most
  // 256 products, where the exponential is a large share of the time and the pass over the data
  // that bounds it a small one (a 3x3 window over 64 channels spent 3-4% in the exponential).
  void make_plain_relus(const graph::node_base& node, const convolution_geometry& g,
                        const primitive_tail& tail, const dnnl::convolution_forward::desc& d,
                        const dnnl::convolution_forward::primitive_desc& pd) {
    const graph::constant_node* filter = constant_input(node, 1);
    if (filter == nullptr || g.weights_strides != dense_strides(g.weights_dims)) return;
    std::uint64_t count = 1;
    for (dnnl::memory::dim n : g.weights_dims) count *= static_cast<std::uint64_t>(n);
    if (g.output.size() < 2 || g.output[1] == 0 || count / g.output[1] > 256) return;
    plain_relus_ = plain_relus_primitive(
        tail, d, pd, static_cast<const float*>(filter->data()) + g.weights_offset, count, plain_relus_limit_);
  }

  kernel_ptr fallback_;
  core::static_shape output_shape_;
  std::unique_ptr<dnnl::primitive> primitive_;
  std::unique_ptr<dnnl::primitive> plain_relus_;
  float plain_relus_limit_ = 0.0f;  // of the input values' magnitude
  dnnl::memory::desc scratchpad_;
  operand_layout src_;
  operand_layout weights_;
  operand_layout dst_;
  operand_layout added_;  // the tensor a fused sum adds, into the destination's layout
  std::optional<packed_weights> packed_;
  dnnl::memory::desc bias_desc_;
  aligned_block bias_;
  bool swish_after_ = false;  // the tail's last swish runs over the destination after the primitive
  bool tanh_after_ = false;   // the tail's last tanh too
  bool gate_after_ = false;   // the tail's last hard sigmoid gate, of these alpha and beta, too
  float gate_alpha_ = 0.0f;
  float gate_beta_ = 0.0f;
  std::vector<dnnl_other::value_bounds> bounds_after_;  // and before it, its last clamps and relus
};

dnnl::memory::dims window_dims(const std::vector<std::uint64_t>& values, std::size_t n,
                               std::int64_t subtract) {
  dnnl::memory::dims d(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t v = i < values.size() ? static_cast<std::int64_t>(values[i]) : 1;
    d[i] = v - subtract;
  }
  return d;
}

// The window attributes and paddings of the node for `spatial` axes; false when a padding is
// negative or a list is of another length.
bool fill_window(const ops::windowed_op_base& op, std::size_t spatial, const ops::padding_list& begin,
                 const ops::padding_list& end, convolution_geometry& g) {
  if (begin.size() != spatial || end.size() != spatial) return false;
  if ((!op.strides().empty() && op.strides().size() != spatial) ||
      (!op.dilations().empty() && op.dilations().size() != spatial))
    return false;
  g.strides = window_dims(op.strides(), spatial, 0);
  g.dilations = window_dims(op.dilations(), spatial, 1);
  for (std::size_t i = 0; i < spatial; ++i) {
    if (begin[i] < 0 || end[i] < 0 || g.strides[i] <= 0 || g.dilations[i] < 0) return false;
  }
  g.padding_begin.assign(begin.begin(), begin.end());
  g.padding_end.assign(end.begin(), end.end());
  return true;
}

// The filter [dims...] seen as oneDNN's logical weights through an order of its axes: logical
// axis i is the filter's axis order[i].
void weights_from_filter(const core::static_shape& filter, const std::vector<std::size_t>& order,
                         convolution_geometry& g) {
  const dnnl::memory::dims physical = to_dims(filter);
  const dnnl::memory::dims strides = dense_strides(physical);
  g.weights_dims.clear();
  g.weights_strides.clear();
  for (std::size_t axis : order) {
    g.weights_dims.push_back(physical[axis]);
    g.weights_strides.push_back(strides[axis]);
  }
}

bool takes_types(const graph::node_base& node) {
  for (std::uint64_t i = 0; i < 2; ++i)
    if (node.input_element_type(i) != core::element_type_f32) return false;
  return node.output_element_type(0) == core::element_type_f32;
}

// The paddings and output that the forward rules give for the node's static shapes.
template <typename Op, typename Infer>
std::optional<convolution_geometry> forward_geometry(const Op& op, std::size_t filter_lead, Infer infer) {
  convolution_geometry g;
  g.data = op.input_static_shape(0);
  const core::static_shape filter = op.input_static_shape(1);
  if (g.data.size() < 3 || g.data.size() > 5 || filter.size() != g.data.size() + filter_lead)
    return std::nullopt;
  const std::size_t spatial = g.data.size() - 2;
  ops::padding_list begin = op.padding_begin(), end = op.padding_end();
  const std::vector<core::partial_shape> shapes = {core::partial_shape_from_static_shape(g.data),
                                                   core::partial_shape_from_static_shape(filter)};
  const core::partial_shape out = infer(op, shapes, begin, end).at(0);
  if (!core::partial_shape_is_static(out)) return std::nullopt;
  g.output = core::partial_shape_to_lengths(out);
  if (g.output != op.output_static_shape(0)) return std::nullopt;
  if (!fill_window(op, spatial, begin, end, g)) return std::nullopt;
  std::vector<std::size_t> order(filter.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  weights_from_filter(filter, order, g);  // [O, I, window] and [G, O, I, window] as they are
  return g;
}

// The transposed rules: the output and the begin paddings as shape inference gives them; the end
// paddings are those by which the forward arithmetic of oneDNN meets that output.
template <typename Op, typename Infer>
std::optional<convolution_geometry> transposed_geometry(const Op& op, std::size_t filter_lead, Infer infer) {
  convolution_geometry g;
  g.data = op.input_static_shape(0);
  const core::static_shape filter = op.input_static_shape(1);
  if (g.data.size() < 3 || g.data.size() > 5 || filter.size() != g.data.size() + filter_lead)
    return std::nullopt;
  const std::size_t spatial = g.data.size() - 2;
  // The output sizes are the one input whose values the rule reads.
  ops::port_tensor_map known;
  if (op.input_count() == 3) {
    const graph::constant_node* sizes = constant_input(op, 2);
    if (sizes == nullptr) return std::nullopt;
    known.emplace(2, sizes->as_tensor());
  }
  const ops::map_tensor_accessor accessor(known);
  ops::padding_list begin = op.padding_begin(), end = op.padding_end();
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < op.input_count(); ++i)
    shapes.push_back(core::partial_shape_from_static_shape(op.input_static_shape(i)));
  const core::partial_shape out = infer(op, shapes, begin, end, accessor).at(0);
  if (!core::partial_shape_is_static(out)) return std::nullopt;
  g.output = core::partial_shape_to_lengths(out);
  if (g.output != op.output_static_shape(0)) return std::nullopt;
  if (begin.size() != spatial) return std::nullopt;
  // Window extents from the filter: its last `spatial` axes.
  end.assign(spatial, 0);
  for (std::size_t i = 0; i < spatial; ++i) {
    const std::int64_t s = op.strides().empty() ? 1 : static_cast<std::int64_t>(op.strides().at(i));
    const std::int64_t d = op.dilations().empty() ? 1 : static_cast<std::int64_t>(op.dilations().at(i));
    const std::int64_t k = static_cast<std::int64_t>(filter[filter.size() - spatial + i]);
    const std::int64_t in = static_cast<std::int64_t>(g.data[2 + i]);
    const std::int64_t o = static_cast<std::int64_t>(g.output[2 + i]);
    end[i] = (in - 1) * s + (k - 1) * d + 1 - begin[i] - o;
  }
  if (!fill_window(op, spatial, begin, end, g)) return std::nullopt;
  // The filter is [I, O, window] or [G, I, O, window]; oneDNN's weights are [O, I, window] and
  // [G, O, I, window].
  std::vector<std::size_t> order;
  if (filter_lead == 1) order.push_back(0);
  order.push_back(filter_lead + 1);
  order.push_back(filter_lead);
  for (std::size_t i = filter_lead + 2; i < filter.size(); ++i) order.push_back(i);
  weights_from_filter(filter, order, g);
  return g;
}

// The forward geometry of a dilated window without its first and last taps along an axis where
// they read only padding for every output (a constant filter's; the rest of the filter is read in
// place): the atrous convolutions of a segmentation head, whose dilation passes the whole image,
// reduce to their middle tap, a 1x1 convolution. DeepLabv3's of dilations 24 and 36 over 14x14
// took 6 ms each in oneDNN's product path on eight threads, which takes every dilated window.
// Dense windows keep their taps, and the kernels made for their shapes.
template <typename Op>
std::optional<convolution_geometry> without_unread_taps(const Op& op, std::optional<convolution_geometry> g) {
  if (!g || constant_input(op, 1) == nullptr) return g;
  if (std::all_of(g->dilations.begin(), g->dilations.end(), [](dnnl::memory::dim d) { return d == 0; }))
    return g;
  const std::size_t spatial = g->data.size() - 2, first_window = g->weights_dims.size() - spatial;
  convolution_geometry cropped = *g;
  for (std::size_t i = 0; i < spatial; ++i) {
    const std::int64_t taps = g->weights_dims[first_window + i], step = g->dilations[i] + 1;
    const auto in = static_cast<std::int64_t>(g->data[2 + i]),
               out = static_cast<std::int64_t>(g->output[2 + i]);
    // Tap k reads positions o * stride - padding + k * step for the outputs o.
    const auto read = [&](std::int64_t k) {
      for (std::int64_t o = 0; o < out; ++o) {
        const std::int64_t at = o * g->strides[i] - g->padding_begin[i] + k * step;
        if (at >= 0 && at < in) return true;
      }
      return false;
    };
    std::int64_t low = 0, high = taps - 1;
    while (low < high && !read(low)) ++low;
    while (high > low && !read(high)) --high;
    const std::int64_t begin = g->padding_begin[i] - low * step,
                       end = g->padding_end[i] - (taps - 1 - high) * step;
    if (begin < 0 || end < 0) return g;
    cropped.weights_dims[first_window + i] = high - low + 1;
    cropped.weights_offset += low * g->weights_strides[first_window + i];
    cropped.padding_begin[i] = begin;
    cropped.padding_end[i] = end;
    if (high == low) cropped.dilations[i] = 0;
  }
  return cropped;
}

// The geometry of the node as the primitives take it, or nullopt; `transposed` tells which
// primitive runs it.
template <typename Op>
std::optional<convolution_geometry> geometry_of(const Op& op, bool& transposed) {
  transposed = false;
  if constexpr (std::is_same_v<Op, ops::convolution_op>) {
    return without_unread_taps(op,
                               forward_geometry(op, 0, [](const auto& o, const auto& s, auto& b, auto& e) {
                                 return ops::convolution_shape_infer(o, s, b, e);
                               }));
  } else if constexpr (std::is_same_v<Op, ops::grouped_convolution_op>) {
    return without_unread_taps(op,
                               forward_geometry(op, 1, [](const auto& o, const auto& s, auto& b, auto& e) {
                                 return ops::grouped_convolution_shape_infer(o, s, b, e);
                               }));
  } else if constexpr (std::is_same_v<Op, ops::transposed_convolution_op>) {
    transposed = true;
    return transposed_geometry(op, 0, [](const auto& o, const auto& s, auto& b, auto& e, const auto& a) {
      return ops::transposed_convolution_shape_infer(o, s, b, e, a);
    });
  } else {
    transposed = true;
    return transposed_geometry(op, 1, [](const auto& o, const auto& s, auto& b, auto& e, const auto& a) {
      return ops::grouped_transposed_convolution_shape_infer(o, s, b, e, a);
    });
  }
}

// The depthwise 3x3 window of stride 1 and padding 1 on plain [N, C, H, W] data, computed here:
// oneDNN's fast depthwise works only in blocked or channels-last layouts, and the two reorders
// around it cost about as much as the convolution itself; on the plain layout it falls to a slow
// gemm. Each output row is nine multiply-adds of three input rows, eight columns at a time, on
// AVX2; the rows of all planes are split over the run's threads (parallel_parts.hpp), each row
// computed the same way on any of them. Anything else (a strided view, a filter that is not
// constant) runs through `fallback`.
constexpr std::int64_t widest_depthwise_row = 1024;
alignas(32) const float zero_row[widest_depthwise_row + 16] = {};

__attribute__((target("avx2,fma"), always_inline)) inline void depthwise_columns(const __m256* k,
                                                                                 const float* a,
                                                                                 const float* b,
                                                                                 const float* c, float* y) {
  __m256 s = _mm256_mul_ps(k[0], _mm256_loadu_ps(a - 1));
  s = _mm256_fmadd_ps(k[1], _mm256_loadu_ps(a), s);
  s = _mm256_fmadd_ps(k[2], _mm256_loadu_ps(a + 1), s);
  __m256 t = _mm256_mul_ps(k[3], _mm256_loadu_ps(b - 1));
  t = _mm256_fmadd_ps(k[4], _mm256_loadu_ps(b), t);
  t = _mm256_fmadd_ps(k[5], _mm256_loadu_ps(b + 1), t);
  __m256 u = _mm256_mul_ps(k[6], _mm256_loadu_ps(c - 1));
  u = _mm256_fmadd_ps(k[7], _mm256_loadu_ps(c), u);
  u = _mm256_fmadd_ps(k[8], _mm256_loadu_ps(c + 1), u);
  _mm256_storeu_ps(y, _mm256_add_ps(_mm256_add_ps(s, t), u));
}

// Rows [first, last) of one channel's plane; rows outside the data read the zero row. Each output
// row depends only on the input, so rows may be computed in any order and on any thread.
__attribute__((target("avx2,fma"))) void depthwise_rows(const float* x, const float* w, float* y,
                                                        std::int64_t height, std::int64_t width,
                                                        std::int64_t first, std::int64_t last_row) {
  __m256 k[9];
  for (int i = 0; i < 9; ++i) k[i] = _mm256_set1_ps(w[i]);
  for (std::int64_t h = first; h < last_row; ++h) {
    const float* a = h > 0 ? x + (h - 1) * width : zero_row + 8;
    const float* b = x + h * width;
    const float* c = h + 1 < height ? x + (h + 1) * width : zero_row + 8;
    float* out = y + h * width;
    const std::int64_t last = width - 1;
    out[0] = w[1] * a[0] + w[2] * a[1] + w[4] * b[0] + w[5] * b[1] + w[7] * c[0] + w[8] * c[1];
    out[last] = w[0] * a[last - 1] + w[1] * a[last] + w[3] * b[last - 1] + w[4] * b[last] +
                w[6] * c[last - 1] + w[7] * c[last];
    std::int64_t j = 1;
    for (; j + 8 <= last; j += 8) depthwise_columns(k, a + j, b + j, c + j, out + j);
    // The columns left over: the last eight interior ones again, overlapping those done.
    if (j < last) {
      j = last - 8;
      depthwise_columns(k, a + j, b + j, c + j, out + j);
    }
  }
}

// Output elements below which a part of the depthwise work stays on one thread: about the work
// of a few microseconds, well above the cost of handing a part to another thread.
constexpr std::int64_t least_depthwise_part = 32768;

class depthwise3x3_kernel final : public kernel {
 public:
  depthwise3x3_kernel(const core::static_shape& data, const float* filter, kernel_ptr fallback)
      : fallback_(std::move(fallback)), shape_(data), filter_(filter, filter + data[1] * 9) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::tensor_handle* dense_out =
        dense_output_or_fallback(outputs, inputs, 2, shape_, fallback_.get(), context);
    if (dense_out == nullptr) return;
    core::tensor_handle& out = *dense_out;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    const auto channels = static_cast<std::int64_t>(shape_[1]);
    const auto height = static_cast<std::int64_t>(shape_[2]), width = static_cast<std::int64_t>(shape_[3]);
    const std::int64_t planes = static_cast<std::int64_t>(shape_[0]) * channels, plane = height * width;
    // The rows of every plane, one after the other, split over the run's threads.
    parallel_parts(planes * height, std::max<std::int64_t>(1, least_depthwise_part / width),
                   [&](std::int64_t begin, std::int64_t end) {
                     for (std::int64_t row = begin; row < end;) {
                       const std::int64_t p = row / height, h = row % height;
                       const std::int64_t stop = std::min(end - p * height, height);
                       depthwise_rows(x + p * plane, filter_.data() + (p % channels) * 9, y + p * plane,
                                      height, width, h, stop);
                       row = p * height + stop;
                     }
                   });
  }

 private:
  kernel_ptr fallback_;
  core::static_shape shape_;
  std::vector<float> filter_;
};

bool is_convolution(const graph::node_base* node) {
  return dynamic_cast<const ops::convolution_op*>(node) != nullptr ||
         dynamic_cast<const ops::grouped_convolution_op*>(node) != nullptr;
}

// An operation that a convolution's fused tail may take (an activation, an addition) and that the
// plan so runs in the convolution's step, or a pass through it: a value goes through it in the
// convolutions' layout.
bool tail_like(const graph::node_base* node) {
  if (node == nullptr || node->output_count() != 1) return false;
  return dynamic_cast<const ops::rectify_op*>(node) != nullptr ||
         dynamic_cast<const ops::clamp_op*>(node) != nullptr ||
         dynamic_cast<const ops::element_wise_add_op*>(node) != nullptr;
}

// Whether a convolution writes the node's data or reads its result, through operations its fused
// tails take. The plan keeps such values in the convolutions' blocked layout, which oneDNN's
// depthwise convolution reads and writes too; the depthwise kernel of the plain layout would need
// a reorder on each side, which costs more than it saves (ShuffleNet v2 on eight threads: 3.5 ms
// with it, 3.2 without).
bool next_to_convolution(const graph::node_base& node) {
  const graph::node_base* up = node.input_source_node_ptr(0);
  for (int hop = 0; hop < 4 && tail_like(up); ++hop) up = up->input_source_node_ptr(0);
  if (is_convolution(up)) return true;
  std::vector<const graph::node_base*> down;
  for (const graph::input_port& reader : node.output_target_inputs(0)) down.push_back(reader.node());
  for (int hop = 0; hop < 4 && !down.empty(); ++hop) {
    std::vector<const graph::node_base*> next;
    for (const graph::node_base* n : down) {
      if (is_convolution(n)) return true;
      if (!tail_like(n)) continue;
      for (const graph::input_port& reader : n->output_target_inputs(0)) next.push_back(reader.node());
    }
    down = std::move(next);
  }
  return false;
}

// The node is the window depthwise3x3_kernel computes, with a constant filter, on a CPU with AVX2,
// away from other convolutions.
const float* depthwise3x3_filter(const graph::node_base& node, const convolution_geometry& g) {
  if (g.data.size() != 4 || g.output != g.data) return nullptr;
  const dnnl::memory::dims want_weights{static_cast<dnnl::memory::dim>(g.data[1]), 1, 1, 3, 3};
  if (g.weights_dims != want_weights || g.weights_strides != dense_strides(want_weights)) return nullptr;
  const dnnl::memory::dims ones{1, 1}, zeros{0, 0};
  if (g.strides != ones || g.dilations != zeros || g.padding_begin != ones || g.padding_end != ones)
    return nullptr;
  if (g.data[3] < 10 || g.data[3] > static_cast<std::uint64_t>(widest_depthwise_row)) return nullptr;
  if (!has_avx2_fma()) return nullptr;
  const graph::constant_node* filter = constant_input(node, 1);
  if (filter == nullptr || next_to_convolution(node)) return nullptr;
  return static_cast<const float*>(filter->data());
}

// What the kernels of blocked_conv_kernels.hpp compute of a convolution over [N, C, H, W] with a
// constant filter (3x3 of stride 1 and padding 1, 1x1 of stride 1 or 2, a large window over few
// channels unfolded, or the grouped 3x3 of groups of 2, 4, 8 or 16 channels), and of its tail when they
// take it (a bias, relus, clamps, swishes, hard swishes and one added tensor); nullopt where they
// do not take them or would not pay off.
struct own_conv_work {
  bool pointwise = false;  // the 1x1 kernel (of the blocked layout, or unfolded windows), not the 3x3 one
  // The 1x1 or the direct 3x3 kernel only for crowded runs, beside the primitive
  // (make_crowd_switch_kernel): it takes the shape, which the primitive runs faster in a quiet run.
  bool crowded_only = false;
  bool sparse = false;  // the dilated 3x3 one of few read taps (sparse_taps_fits), not Winograd
  // Of a window of one row or one column of taps (line_taps_fits), or of 5x5 (direct_taps_fits): its
  // taps on each axis.
  std::int64_t line_height = 0, line_width = 0;
  bool direct = false;        // the direct 3x3 one over a small image (direct3x3_fits), not Winograd
  bool few_channels = false;  // the direct one over data of few channels (few_channels_fits)
  bool depthwise = false;     // the depthwise one (depthwise_fits), not Winograd
  // The kernel of a window over frames alone (frame_taps_fits), of this shape, not the others.
  std::optional<frame_taps_shape> frame_taps;
  std::int64_t group_channels = 0;  // the grouped 3x3 convolution of groups of this many channels
  bool whole_groups = false;        // of groups of whole blocks of 8 channels (grouped_blocks3x3_fits)
  conv_shape shape;
  const float* filter = nullptr;
  std::int64_t out_stride = 0, in_stride = 0;  // of the 1x1 filter's weights
  std::vector<float> bias;
  std::vector<conv_step> steps;
  std::size_t inputs = 0;
};

// The shape with a square window of this side and padding on every side.
conv_shape windowed(conv_shape shape, std::int64_t window, std::int64_t padding) {
  shape.window = window;
  shape.padding = padding;
  return shape;
}

// The work with the node's inputs and, where there is one, the fused tail's bias and steps (of
// `channels` output channels); nullopt where the kernels do not take the tail.
std::optional<own_conv_work> with_tail(own_conv_work work, const graph::node_base& node,
                                       const fused_tail* tail, std::uint64_t channels) {
  work.inputs = node.input_count();
  if (tail == nullptr) return work;
  const std::optional<primitive_tail> taken = tail_of(*tail, channels, false, false);
  if (!taken) return std::nullopt;
  work.bias = taken->bias;
  std::size_t added = 0;
  std::optional<std::vector<conv_step>> steps = steps_of(*tail, added);
  if (!steps) return std::nullopt;
  work.steps = std::move(*steps);
  work.inputs += added;
  return work;
}

// Of images, or of `frames` frames of a video a window of `frame_window` (the geometry's a
// frame's).
std::optional<own_conv_work> own_images_work_of(const graph::node_base& node, const convolution_geometry& g,
                                                const fused_tail* tail, std::int64_t frames,
                                                std::int64_t frame_window) {
  if (g.data.size() != 4 || g.output.size() != 4) return std::nullopt;
  const auto out_channels = static_cast<dnnl::memory::dim>(g.output[1]);
  const dnnl::memory::dims ones{1, 1}, twos{2, 2}, zeros{0, 0};
  // One dilation on both axes; only the dense 3x3 window takes one past 1 (with a padding of it).
  const dnnl::memory::dim dilation =
      g.dilations.size() == 2 && g.dilations[0] == g.dilations[1] ? g.dilations[0] + 1 : 0;
  if (g.strides.size() != 2 || g.strides[0] != g.strides[1] || dilation < 1) return std::nullopt;
  own_conv_work work;
  work.shape = {static_cast<std::int64_t>(g.data[0]),
                static_cast<std::int64_t>(g.data[1]),
                out_channels,
                static_cast<std::int64_t>(g.data[2]),
                static_cast<std::int64_t>(g.data[3]),
                g.strides[0],
                dilation};
  work.shape.frames = frames;
  work.shape.frame_window = frame_window;
  // A square window over few channels, of one padding on every side (the end's may be less where
  // the windows stop short of it), which the direct kernel of few channels takes, or the 1x1
  // kernel unfolds (a large one).
  const dnnl::memory::dims& w = g.weights_dims;
  if (w.size() == 4 && w[2] == w[3] && w[2] > 1 && g.weights_strides == dense_strides(w) &&
      g.padding_begin.size() == 2 && g.padding_begin[0] == g.padding_begin[1] && g.padding_end.size() == 2 &&
      g.padding_end[0] <= g.padding_begin[0] && g.padding_end[1] <= g.padding_begin[1]) {
    const conv_shape unfolded = windowed(work.shape, w[2], g.padding_begin[0]);
    // Of a window that the 1x1 kernel unfolds, that kernel in crowded runs too; of one it unfolds
    // in crowded runs alone, the primitive in quiet ones.
    const bool unfolds = unfolded_fits(unfolded), quiet = few_channels_fits(unfolded);
    work.few_channels = quiet || (!unfolds && few_channels_takes(unfolded));
    work.crowded_only = work.few_channels && !quiet;
    if (work.few_channels || unfolds) {
      work.shape = unfolded;
    } else if (unfolded_takes(unfolded)) {
      work.shape = unfolded;
      work.crowded_only = true;
    }
  }
  // The dense 3x3 window of step 1 over data without padding of its own, which Winograd takes.
  const dnnl::memory::dims three_window{out_channels, static_cast<dnnl::memory::dim>(g.data[1]), 3, 3};
  const bool unpadded3x3 = work.shape.window == 1 && dilation == 1 && g.strides == ones &&
                           w == three_window && g.weights_strides == dense_strides(w) &&
                           g.padding_begin == zeros && g.padding_end == zeros && frames == 1;
  if (unpadded3x3) work.shape = windowed(work.shape, 3, 0);
  // The dense 3x3 window of step 2 without padding, which the direct kernel takes (in crowded
  // runs alone where it does not pay in quiet ones).
  if (!unpadded3x3 && work.shape.window == 1 && dilation == 1 && g.strides == twos && w == three_window &&
      g.weights_strides == dense_strides(w) && g.padding_begin == zeros && g.padding_end == zeros &&
      frames == 1 && direct3x3_takes(windowed(work.shape, 3, 0))) {
    work.shape = windowed(work.shape, 3, 0);
    work.direct = true;
    work.crowded_only = !direct3x3_fits(work.shape);
  }
  if (work.shape.window == 1 && g.strides != ones && g.strides != twos) return std::nullopt;
  if (g.output[0] != g.data[0] || static_cast<std::int64_t>(g.output[2]) != work.shape.out_height() ||
      static_cast<std::int64_t>(g.output[3]) != work.shape.out_width())
    return std::nullopt;
  const dnnl::memory::dims three{out_channels, static_cast<dnnl::memory::dim>(g.data[1]), 3, 3};
  const dnnl::memory::dims one{out_channels, static_cast<dnnl::memory::dim>(g.data[1]), 1, 1};
  if (unpadded3x3) {
    // Winograd's, or the direct kernel's where Winograd does not take it.
    if (!winograd3x3_fits(work.shape)) {
      if (!direct3x3_fits(work.shape)) return std::nullopt;
      work.direct = true;
    }
  } else if (work.few_channels || work.direct) {
    // Its shape is all it needs.
  } else if (work.shape.window > 1) {
    work.pointwise = true;
    work.out_stride = w[1] * w[2] * w[3];
    work.in_stride = 1;
  } else if (g.weights_dims.size() == 5) {
    // Groups of a few channels: [groups, outputs of a group, inputs of a group, 3, 3]; of one
    // channel, windows of 5 and 7 too, padded by half the window.
    const dnnl::memory::dim groups = g.weights_dims[0], per_group = g.weights_dims[2];
    const dnnl::memory::dim side = per_group == 1 ? g.weights_dims[4] : 3, half = side / 2;
    const dnnl::memory::dims grouped{groups, per_group, per_group, side, side};
    if (g.weights_dims != grouped || g.weights_strides != dense_strides(grouped) ||
        groups * per_group != out_channels || g.padding_begin != dnnl::memory::dims{half, half} ||
        g.padding_end.size() != 2)
      return std::nullopt;
    if (per_group == 1) {
      // Depthwise; of stride 2 the windows may stop short of the end's padding. Alone, with no
      // tail, over the plain layout, the plain kernel takes the 3x3 window (depthwise3x3_filter).
      work.shape = windowed(work.shape, side, half);
      if (g.padding_end[0] > half || g.padding_end[1] > half || !depthwise_fits(work.shape) ||
          (tail == nullptr && depthwise3x3_filter(node, g) != nullptr))
        return std::nullopt;
      work.depthwise = true;
    } else {
      // Of stride 2 the windows may stop short of the end's padding (the kernel of whole blocks).
      work.whole_groups =
          g.padding_end[0] <= 1 && g.padding_end[1] <= 1 && grouped_blocks3x3_fits(work.shape, per_group);
      if (!work.whole_groups && (g.padding_end != ones || !grouped3x3_fits(work.shape, per_group)))
        return std::nullopt;
      work.group_channels = per_group;
    }
  } else if (dilation == 1 && g.weights_dims == three && g.weights_strides == dense_strides(three) &&
             g.padding_begin == ones && g.padding_end.size() == 2 && g.padding_end[0] <= 1 &&
             g.padding_end[1] <= 1 && !winograd3x3_fits(work.shape) &&
             direct3x3_takes(windowed(work.shape, 3, 1))) {
    // Of stride 2 the windows may stop short of the end's padding. In crowded runs alone where the
    // direct kernel does not pay in quiet ones.
    work.shape = windowed(work.shape, 3, 1);
    work.direct = true;
    work.crowded_only = !direct3x3_fits(work.shape);
  } else if (g.weights_dims == three && g.weights_strides == dense_strides(three) &&
             g.padding_begin == dnnl::memory::dims{dilation, dilation} &&
             g.padding_end == dnnl::memory::dims{dilation, dilation}) {
    work.sparse = sparse_taps_fits(work.shape);
    if (!work.sparse) {
      // Of a dilation, the direct kernel where Winograd would transform the filter in each run, or
      // does not take the shape (direct3x3_fits).
      const bool winograd = winograd3x3_fits(work.shape);
      const conv_shape padded = windowed(work.shape, 3, dilation);
      if (dilation > 1 && (!winograd || winograd3x3_transforms_per_run(work.shape)) &&
          direct3x3_fits(padded)) {
        work.shape = padded;
        work.direct = true;
      } else if (!winograd) {
        return std::nullopt;
      }
    }
  } else if (w.size() == 4 && ((w[2] == 1) != (w[3] == 1) || (w[2] == 5 && w[3] == 5)) && dilation == 1 &&
             g.strides == ones && w[0] == out_channels && w[1] == static_cast<dnnl::memory::dim>(g.data[1]) &&
             g.weights_strides == dense_strides(w) &&
             g.padding_begin == dnnl::memory::dims{w[2] / 2, w[3] / 2} && g.padding_end == g.padding_begin) {
    // One row or one column of taps (the kernel of line taps or the direct one), or a 5x5 window (the
    // direct one), padded by half the window: the output is the data's size.
    const bool line = w[2] == 1 || w[3] == 1;
    if (!(line && line_taps_fits(work.shape, w[2], w[3])) && !direct_taps_fits(work.shape, w[2], w[3]))
      return std::nullopt;
    work.line_height = w[2];
    work.line_width = w[3];
  } else if (g.weights_dims == one && g.padding_begin == zeros && g.padding_end == zeros) {
    // Any strides: the middle tap of a larger window (without_unread_taps) too.
    if (!blocked_pointwise_takes(work.shape)) return std::nullopt;
    work.pointwise = true;  // crowded_only by the shape and the tail's steps, below
    work.out_stride = g.weights_strides[0];
    work.in_stride = g.weights_strides[1];
  } else {
    return std::nullopt;
  }
  const graph::constant_node* filter = constant_input(node, 1);
  if (filter == nullptr) return std::nullopt;
  work.filter = static_cast<const float*>(filter->data()) + g.weights_offset;
  const bool winograd = work.group_channels == 0 && !work.depthwise && !work.direct && !work.sparse &&
                        !work.pointwise && work.line_height == 0 && !work.few_channels;
  if (winograd && !winograd3x3_packing_welcome(work.shape, work.filter)) {
    // A plan of one thread whose model's plan of several threads packed the weights for the direct
    // kernel (padded, of no dilation) takes them there.
    const conv_shape padded = windowed(work.shape, 3, 1);
    if (work.shape.window != 1 || dilation != 1 || !direct3x3_fits(padded) ||
        !direct3x3_packing_held(padded, work.filter))
      return std::nullopt;
    work.shape = padded;
    work.direct = true;
  }
  std::optional<own_conv_work> tailed = with_tail(std::move(work), node, tail, g.output[1]);
  if (tailed && tailed->pointwise)
    tailed->crowded_only =
        !blocked_pointwise_fits(tailed->shape) && !blocked_pointwise_fits_alone(tailed->shape, tailed->steps);
  return tailed;
}

// A video's convolution of a window over frames alone, of one pixel (the temporal halves of the
// separable 3D convolutions of R(2+1)D and S3D: 3 or 7 frames), by the kernel of frame taps; of one
// tap, step 1 and no padding (S3D's 1x1x1 convolutions), by the 1x1 kernel over the frames as one
// image of their rows, one frame's after the other's. oneDNN's 3D primitive ran both at about 100
// GFLOP/s on one thread.
std::optional<own_conv_work> own_frame_taps_work_of(const graph::node_base& node,
                                                    const convolution_geometry& g, const fused_tail* tail) {
  const dnnl::memory::dims zeros{0, 0, 0};
  if (g.data.size() != 5 || g.output.size() != 5 || g.weights_dims.size() != 5 || g.weights_dims[3] != 1 ||
      g.weights_dims[4] != 1 || g.weights_strides != dense_strides(g.weights_dims) || g.strides.size() != 3 ||
      g.strides[1] != 1 || g.strides[2] != 1 || g.dilations != zeros || g.padding_begin.size() != 3 ||
      g.padding_end.size() != 3 || g.padding_begin[1] != 0 || g.padding_begin[2] != 0 ||
      g.padding_end[1] != 0 || g.padding_end[2] != 0 || g.output[0] != g.data[0] ||
      g.output[3] != g.data[3] || g.output[4] != g.data[4] ||
      g.weights_dims[0] != static_cast<dnnl::memory::dim>(g.output[1]) ||
      g.weights_dims[1] != static_cast<dnnl::memory::dim>(g.data[1]))
    return std::nullopt;
  if (g.weights_dims[2] == 1 && g.strides[0] == 1 && g.padding_begin[0] == 0 && g.padding_end[0] == 0) {
    convolution_geometry rows = g;
    rows.data = {g.data[0], g.data[1], g.data[2] * g.data[3], g.data[4]};
    rows.output = {g.output[0], g.output[1], g.output[2] * g.output[3], g.output[4]};
    rows.weights_dims = {g.weights_dims[0], g.weights_dims[1], 1, 1};
    rows.weights_strides = dense_strides(rows.weights_dims);
    rows.strides = {1, 1};
    rows.dilations = {0, 0};
    rows.padding_begin = {0, 0};
    rows.padding_end = {0, 0};
    std::optional<own_conv_work> work = own_images_work_of(node, rows, tail, 1, 1);
    if (!work || !work->pointwise || work->shape.window != 1 || work->crowded_only) return std::nullopt;
    work->shape.frame_rows = static_cast<std::int64_t>(g.data[3]);
    return work;
  }
  frame_taps_shape f;
  f.batch = static_cast<std::int64_t>(g.data[0]);
  f.in_channels = static_cast<std::int64_t>(g.data[1]);
  f.out_channels = static_cast<std::int64_t>(g.output[1]);
  f.in_frames = static_cast<std::int64_t>(g.data[2]);
  f.out_frames = static_cast<std::int64_t>(g.output[2]);
  f.height = static_cast<std::int64_t>(g.data[3]);
  f.width = static_cast<std::int64_t>(g.data[4]);
  f.taps = g.weights_dims[2];
  f.stride = g.strides[0];
  f.padding = g.padding_begin[0];
  const graph::constant_node* filter = constant_input(node, 1);
  if (filter == nullptr ||
      f.out_frames != (f.in_frames + g.padding_begin[0] + g.padding_end[0] - f.taps) / f.stride + 1 ||
      !frame_taps_fits(f))
    return std::nullopt;
  own_conv_work work;
  work.frame_taps = f;
  work.filter = static_cast<const float*>(filter->data()) + g.weights_offset;
  return with_tail(std::move(work), node, tail, g.output[1]);
}

// A video's convolution of a window of one frame (the spatial halves of the separable 3D
// convolutions of R(2+1)D, MC3 and S3D), or of three frames of step 1 and padding 1 (R3D's and
// MC3's 3x3x3): the convolution of each frame as an image of its own, which Winograd takes (the
// products of a frame's neighbours added to its own), or the direct kernel (one frame). On one
// thread, oneDNN's 3D primitive took 13.6 ms a frame for R(2+1)D's 64 channels over 56x56, and
// 246 ms for R3D's 16 frames of 64 channels over 56x56.
std::optional<own_conv_work> own_frames_work_of(const graph::node_base& node, const convolution_geometry& g,
                                                const fused_tail* tail) {
  if (std::optional<own_conv_work> work = own_frame_taps_work_of(node, g, tail)) return work;
  // Of one frame the kernels would give an image's 4D output: the primitive runs those.
  if (g.data.size() != 5 || g.output.size() != 5 || g.data[2] < 2 || g.data[2] != g.output[2] ||
      g.weights_dims.size() != 5 || g.strides.size() != 3 || g.strides[0] != 1 || g.dilations.size() != 3 ||
      g.dilations[0] != 0 || g.padding_begin.size() != 3 || g.padding_end.size() != 3)
    return std::nullopt;
  const dnnl::memory::dim frame_window = g.weights_dims[2];
  if (g.padding_begin[0] != (frame_window - 1) / 2 || g.padding_end[0] != (frame_window - 1) / 2 ||
      (frame_window != 1 && (frame_window != 3 || g.weights_strides != dense_strides(g.weights_dims))))
    return std::nullopt;
  const auto drop_depth = [](const dnnl::memory::dims& d, std::size_t depth) {
    dnnl::memory::dims out;
    for (std::size_t i = 0; i < d.size(); ++i)
      if (i != depth) out.push_back(d[i]);
    return out;
  };
  convolution_geometry frame = g;
  const std::uint64_t frames = g.data[2];
  frame.data = {g.data[0] * frames, g.data[1], g.data[3], g.data[4]};
  frame.output = {g.output[0] * frames, g.output[1], g.output[3], g.output[4]};
  frame.weights_dims = drop_depth(g.weights_dims, 2);
  // Of a window of three frames the filter is read as it is: [out, in, 3 frames, 3, 3].
  frame.weights_strides =
      frame_window == 1 ? drop_depth(g.weights_strides, 2) : dense_strides(frame.weights_dims);
  frame.strides = drop_depth(g.strides, 0);
  frame.dilations = drop_depth(g.dilations, 0);
  frame.padding_begin = drop_depth(g.padding_begin, 0);
  frame.padding_end = drop_depth(g.padding_end, 0);
  // Only Winograd and the direct kernel (of one frame a window) take frames (their fits say so).
  return own_images_work_of(node, frame, tail, static_cast<std::int64_t>(frames), frame_window);
}

// A 1-D convolution of one tap and step 1 as the 1x1 convolution of an image of one row, which the
// 1x1 kernel takes as it takes its 4-D twin: oneDNN's primitive ran Conv1d(128, 1024, 1) over 1,024 positions
// in 2.3 ms on one thread, at 60% of what the processor's multiply-adds give.
std::optional<own_conv_work> own_line_work_of(const graph::node_base& node, const convolution_geometry& g,
                                              const fused_tail* tail) {
  if (g.data.size() != 3 || g.output.size() != 3 || g.weights_dims.size() != 3 || g.weights_dims[2] != 1 ||
      g.strides.size() != 1 || g.strides[0] != 1 || g.dilations.size() != 1 || g.padding_begin.size() != 1 ||
      g.padding_end.size() != 1 || g.padding_begin[0] != 0 || g.padding_end[0] != 0)
    return std::nullopt;
  const auto with_height = [](const auto& d, auto height) {
    std::decay_t<decltype(d)> out(d);
    out.insert(out.begin() + 2, height);
    return out;
  };
  convolution_geometry row = g;
  row.data = with_height(g.data, std::uint64_t{1});
  row.output = with_height(g.output, std::uint64_t{1});
  row.weights_dims = with_height(g.weights_dims, dnnl::memory::dim{1});
  row.weights_strides = with_height(g.weights_strides, g.weights_strides[2]);
  row.strides = {1, 1};
  row.dilations = {g.dilations[0], g.dilations[0]};
  row.padding_begin = {0, 0};
  row.padding_end = {0, 0};
  std::optional<own_conv_work> work = own_images_work_of(node, row, tail, 1, 1);
  if (!work || !work->pointwise || work->shape.window != 1) return std::nullopt;
  work->shape.line = true;
  return work;
}

std::optional<own_conv_work> own_conv_work_of(const graph::node_base& node, const convolution_geometry& g,
                                              const fused_tail* tail) {
  if (g.data.size() == 5) return own_frames_work_of(node, g, tail);
  if (g.data.size() == 3) return own_line_work_of(node, g, tail);
  return own_images_work_of(node, g, tail, 1, 1);
}

// A 1x1 convolution of a one-pixel image (the squeeze-and-excitation blocks of mobile networks,
// after their global mean) as one row times the filter: oneDNN's primitive took 30 us for each of
// EfficientNet-B0's, a few thousand multiply-adds. `tail` and `taken` are the fused tail and its
// primitive form, or null for the node alone; null where the row product does not take them.
// `fallback` moves into the kernel; a null one is made the node's host evaluation.
kernel_ptr make_pixel_conv_kernel(const graph::node_base& node, const convolution_geometry& g,
                                  const fused_tail* tail, const primitive_tail* taken, kernel_ptr& fallback) {
  if (g.data.size() != 4 || g.data[0] != 1 || g.data[2] != 1 || g.data[3] != 1) return nullptr;
  if (g.output.size() != 4 || g.output[2] != 1 || g.output[3] != 1) return nullptr;
  const dnnl::memory::dims one{static_cast<dnnl::memory::dim>(g.output[1]),
                               static_cast<dnnl::memory::dim>(g.data[1]), 1, 1};
  const dnnl::memory::dims zeros{0, 0};
  if (g.weights_dims != one || g.weights_strides != dense_strides(one) || g.padding_begin != zeros ||
      g.padding_end != zeros || g.dilations != zeros)
    return nullptr;
  const graph::constant_node* filter = constant_input(node, 1);
  if (filter == nullptr) return nullptr;
  const std::optional<row_tail> activation = row_tail_of(tail);
  if (!activation) return nullptr;
  const std::uint64_t in = g.data[1], out = g.output[1];
  if (!row_product_pays(in, out)) return nullptr;
  if (fallback == nullptr) fallback = make_unchecked_host_evaluation_kernel(node);
  // The filter [out, in] holds the matrix's column n (output channel n) as its row n.
  return make_row_product_kernel(
      g.output, in, out, 1, static_cast<std::int64_t>(in), static_cast<const float*>(filter->data()),
      taken != nullptr ? taken->bias : std::vector<float>{}, *activation, std::move(fallback));
}

// A 1-D convolution of step 1 dilated by 4 or more, which oneDNN's direct convolution does not
// take, or of a few taps dilated less over 16 input channels or more, as a matrix product a tap
// (dilated_row_conv.hpp), directly where the processor has AVX2 and the data and weights fit
// (direct_row_conv.hpp); null for anything else, and where the kernel does not take the tail.
// `fallback` as for make_pixel_conv_kernel. Of the audio model's 64 channels by 3 taps over 4,000
// positions, dilated by 1 and 2: the primitive and its layout changes took 1.4 ms each on one
// thread and 0.8-0.9 on six, the tiles of the products 1.6 and 0.4-0.6 (in the whole model, with
// their bias and rectifier, 7.4-7.5 ms against 7.9-8.1 on one thread, 2.2-3.0 against 3.8-4.4 on
// six).
kernel_ptr make_dilated_conv_kernel(const graph::node_base& node, const convolution_geometry& g,
                                    const fused_tail* tail, const primitive_tail* taken,
                                    kernel_ptr& fallback) {
  if (g.data.size() != 3 || g.output.size() != 3 || g.weights_dims.size() != 3 || g.strides.size() != 1 ||
      g.strides[0] != 1 || g.dilations.size() != 1 || g.weights_offset != 0 ||
      g.weights_strides != dense_strides(g.weights_dims) ||
      g.weights_dims[0] != static_cast<dnnl::memory::dim>(g.output[1]) ||
      g.weights_dims[1] != static_cast<dnnl::memory::dim>(g.data[1]))
    return nullptr;
  // One tap is a pointwise product, which the 1x1 kernel takes (own_line_work_of), or the
  // primitive by its own 1x1 kernel: the products of this kernel took twice the primitive's time
  // (Conv1d(128, 1024, 1) over 1,024 positions: 5.8-6.0 ms on one thread against 3.0-3.1).
  if (g.weights_dims[2] == 1) return nullptr;
  const bool far_apart = g.dilations[0] + 1 >= 4;
  if (!far_apart && (g.data[1] < 16 || g.weights_dims[2] > 7)) return nullptr;
  const graph::constant_node* filter = constant_input(node, 1);
  if (filter == nullptr) return nullptr;
  // A swish or hard swish the kernel does not compute; the fallback is moved only into a kernel
  // that is made.
  const std::optional<row_tail> activation = row_tail_of(tail);
  if (!activation || !bounds_at_most(*activation)) return nullptr;
  dilated_row_geometry row;
  row.batch = g.data[0];
  row.in_channels = g.data[1];
  row.out_channels = g.output[1];
  row.in_length = g.data[2];
  row.out_length = g.output[2];
  row.taps = static_cast<std::uint64_t>(g.weights_dims[2]);
  row.dilation = static_cast<std::uint64_t>(g.dilations[0] + 1);
  row.padding_begin = g.padding_begin[0];
  if (fallback == nullptr) fallback = make_unchecked_host_evaluation_kernel(node);
  return make_dilated_row_conv_kernel(row, static_cast<const float*>(filter->data()),
                                      taken != nullptr ? taken->bias : std::vector<float>{}, *activation,
                                      std::move(fallback));
}

// The 1-D geometry of a convolution of `taps` taps a filter: [batch, in, length] into [batch, out,
// length'], of the convolution's step, dilation and padding before the data.
strided_row_geometry row_geometry_of(const convolution_geometry& g, dnnl::memory::dim taps) {
  strided_row_geometry row;
  row.batch = g.data[0];
  row.in_channels = g.data[1];
  row.out_channels = g.output[1];
  row.in_length = g.data[2];
  row.out_length = g.output[2];
  row.taps = static_cast<std::uint64_t>(taps);
  row.stride = static_cast<std::uint64_t>(g.strides[0]);
  row.dilation = static_cast<std::uint64_t>(g.dilations[0] + 1);
  row.padding_begin = g.padding_begin[0];
  return row;
}

// A depthwise 1-D convolution (one channel a group) of any taps, step and dilation, with a bias and
// bounds, a swish or a hard swish, by the kernel of depthwise_row_conv.hpp; null for anything else.
// `fallback` as for make_pixel_conv_kernel.
kernel_ptr make_depthwise_row_kernel(const graph::node_base& node, const convolution_geometry& g,
                                     const fused_tail* tail, const primitive_tail* taken,
                                     kernel_ptr& fallback) {
  if (g.data.size() != 3 || g.output.size() != 3 || g.weights_dims.size() != 4 || g.strides.size() != 1 ||
      g.dilations.size() != 1 || g.padding_begin.size() != 1 || g.weights_offset != 0 ||
      g.weights_strides != dense_strides(g.weights_dims) ||
      g.weights_dims[0] != static_cast<dnnl::memory::dim>(g.data[1]) || g.weights_dims[1] != 1 ||
      g.weights_dims[2] != 1 || g.output[1] != g.data[1] || g.output[0] != g.data[0] || g.strides[0] < 1 ||
      g.dilations[0] < 0 || g.padding_begin[0] < 0)
    return nullptr;
  const graph::constant_node* filter = constant_input(node, 1);
  if (filter == nullptr) return nullptr;
  const std::optional<row_tail> activation = row_tail_of(tail);
  if (!activation) return nullptr;
  const strided_row_geometry row = row_geometry_of(g, g.weights_dims[3]);
  if (!depthwise_row_fits(row)) return nullptr;
  if (fallback == nullptr) fallback = make_unchecked_host_evaluation_kernel(node);
  return make_depthwise_row_conv_kernel(row, static_cast<const float*>(filter->data()),
                                        taken != nullptr ? taken->bias : std::vector<float>{}, *activation,
                                        std::move(fallback));
}

// A large 2-D window of step 1 and no padding into or from few channels, or a 1-D window of a step
// past 1 over few input channels, by the kernels of window_conv.hpp; null for anything else, and
// where the kernel does not take the tail. `fallback` as for make_pixel_conv_kernel.
kernel_ptr make_window_conv_kernel(const graph::node_base& node, const convolution_geometry& g,
                                   const fused_tail* tail, const primitive_tail* taken,
                                   kernel_ptr& fallback) {
  const std::size_t spatial = g.data.size() - 2;
  if (g.data.size() < 3 || g.data.size() > 4 || g.output.size() != g.data.size() ||
      g.weights_dims.size() != g.data.size() || g.weights_offset != 0 ||
      g.weights_strides != dense_strides(g.weights_dims) ||
      g.weights_dims[0] != static_cast<dnnl::memory::dim>(g.output[1]) ||
      g.weights_dims[1] != static_cast<dnnl::memory::dim>(g.data[1]) || g.output[0] != g.data[0] ||
      g.strides.size() != spatial || g.dilations.size() != spatial || g.padding_begin.size() != spatial ||
      g.padding_end.size() != spatial)
    return nullptr;
  const std::optional<row_tail> activation = row_tail_of(tail);
  if (!activation || !bounds_at_most(*activation)) return nullptr;
  const graph::constant_node* filter = constant_input(node, 1);
  if (filter == nullptr) return nullptr;
  const auto* values = static_cast<const float*>(filter->data());
  std::vector<float> bias = taken != nullptr ? taken->bias : std::vector<float>{};
  // The fallback moves into the kernel only once the kernel is sure to be made.
  if (!bias.empty() && bias.size() != g.output[1]) return nullptr;
  if (spatial == 2) {
    const dnnl::memory::dims ones{1, 1}, zeros{0, 0};
    if (g.strides != ones || g.dilations != zeros || g.padding_begin != zeros || g.padding_end != zeros)
      return nullptr;
    wide_window_geometry wide;
    wide.batch = g.data[0];
    wide.in_channels = g.data[1];
    wide.out_channels = g.output[1];
    wide.in_height = g.data[2];
    wide.in_width = g.data[3];
    wide.window_height = static_cast<std::uint64_t>(g.weights_dims[2]);
    wide.window_width = static_cast<std::uint64_t>(g.weights_dims[3]);
    if (!wide_window_fits(wide) || wide.out_height() != g.output[2] || wide.out_width() != g.output[3])
      return nullptr;
    if (fallback == nullptr) fallback = make_unchecked_host_evaluation_kernel(node);
    return make_wide_window_conv_kernel(wide, values, std::move(bias), *activation, std::move(fallback));
  }
  if (g.padding_begin[0] < 0 || g.padding_end[0] < 0) return nullptr;
  const strided_row_geometry row = row_geometry_of(g, g.weights_dims[2]);
  if (!strided_row_fits(row)) return nullptr;
  if (fallback == nullptr) fallback = make_unchecked_host_evaluation_kernel(node);
  return make_strided_row_conv_kernel(row, values, std::move(bias), *activation, std::move(fallback));
}

// `quiet` as it is, or with the project's 1x1, direct 3x3 or few channels' kernel of `work` for
// crowded runs where both take the same layouts (crowd_switch_kernel.hpp).
kernel_ptr make_crowd_switch_kernel(kernel_ptr quiet, own_conv_work&& work) {
  const conv_shape& s = work.shape;
  const auto plain_bytes =
      static_cast<std::uint64_t>(s.batch * s.out_channels * s.out_height() * s.out_width()) * 4;
  return with_crowded_kernel(std::move(quiet), work.inputs, plain_bytes, [&](kernel_ptr fallback) {
    if (work.few_channels)
      return make_crowded_few_channels_kernel(work.shape, work.filter, std::move(work.bias),
                                              std::move(work.steps), work.inputs, std::move(fallback));
    if (work.direct)
      return make_crowded_direct3x3_kernel(work.shape, work.filter, std::move(work.bias),
                                           std::move(work.steps), work.inputs, std::move(fallback));
    return make_crowded_pointwise_kernel(work.shape, work.filter, work.out_stride, work.in_stride,
                                         std::move(work.bias), std::move(work.steps), work.inputs,
                                         std::move(fallback));
  });
}

kernel_ptr make_own_conv_kernel(own_conv_work&& work, kernel_ptr fallback) {
  if (work.frame_taps)
    return make_frame_taps_kernel(*work.frame_taps, work.filter, std::move(work.bias), std::move(work.steps),
                                  work.inputs, std::move(fallback));
  if (work.depthwise)
    return make_depthwise_kernel(work.shape, work.filter, std::move(work.bias), std::move(work.steps),
                                 work.inputs, std::move(fallback));
  if (work.whole_groups && grouped_winograd3x3_fits(work.shape, work.group_channels))
    return make_grouped_winograd3x3_kernel(work.shape, work.group_channels, work.filter, std::move(work.bias),
                                           std::move(work.steps), work.inputs, std::move(fallback));
  if (work.whole_groups)
    return make_grouped_blocks3x3_kernel(work.shape, work.group_channels, work.filter, std::move(work.bias),
                                         std::move(work.steps), work.inputs, std::move(fallback));
  if (work.group_channels > 0)
    return make_grouped3x3_kernel(work.shape, work.group_channels, work.filter, std::move(work.bias),
                                  std::move(work.steps), work.inputs, std::move(fallback));
  if (work.few_channels)
    return make_few_channels_kernel(work.shape, work.filter, std::move(work.bias), std::move(work.steps),
                                    work.inputs, std::move(fallback));
  if (work.direct)
    return make_direct3x3_kernel(work.shape, work.filter, std::move(work.bias), std::move(work.steps),
                                 work.inputs, std::move(fallback));
  if (work.line_height > 0 && direct_taps_fits(work.shape, work.line_height, work.line_width))
    return make_direct_taps_kernel(work.shape, work.line_height, work.line_width, work.filter,
                                   std::move(work.bias), std::move(work.steps), work.inputs,
                                   std::move(fallback));
  if (work.line_height > 0)
    return make_line_taps_kernel(work.shape, work.line_height, work.line_width, work.filter,
                                 std::move(work.bias), std::move(work.steps), work.inputs,
                                 std::move(fallback));
  if (work.sparse)
    return make_sparse_taps_kernel(work.shape, work.filter, std::move(work.bias), std::move(work.steps),
                                   work.inputs, std::move(fallback));
  if (work.pointwise)
    return make_blocked_pointwise_kernel(work.shape, work.filter, work.out_stride, work.in_stride,
                                         std::move(work.bias), std::move(work.steps), work.inputs,
                                         std::move(fallback));
  return make_winograd3x3_kernel(work.shape, work.filter, std::move(work.bias), std::move(work.steps),
                                 work.inputs, std::move(fallback));
}

template <typename Op>
kernel_ptr make_kernel_for(const graph::node_base& node) {
  const auto* op = dynamic_cast<const Op*>(&node);
  if (op == nullptr) return nullptr;
  if (!shapes_static(node) || !takes_types(node) || node.input_count() < 2) return fallback_kernel(node);
  try {
    bool transposed = false;
    const std::optional<convolution_geometry> g = geometry_of(*op, transposed);
    if (g) {
      if constexpr (std::is_same_v<Op, ops::convolution_op>) {
        kernel_ptr unchecked;
        if (kernel_ptr row = make_pixel_conv_kernel(node, *g, nullptr, nullptr, unchecked)) return row;
        if (kernel_ptr row = make_dilated_conv_kernel(node, *g, nullptr, nullptr, unchecked)) return row;
        if (kernel_ptr row = make_window_conv_kernel(node, *g, nullptr, nullptr, unchecked)) return row;
      }
      if constexpr (std::is_same_v<Op, ops::grouped_convolution_op>) {
        kernel_ptr unchecked;
        if (kernel_ptr row = make_depthwise_row_kernel(node, *g, nullptr, nullptr, unchecked)) return row;
      }
      std::optional<own_conv_work> work;
      if constexpr (!std::is_same_v<Op, ops::transposed_convolution_op> &&
                    !std::is_same_v<Op, ops::grouped_transposed_convolution_op>) {
        work = own_conv_work_of(node, *g, nullptr);
        if (work && !work->crowded_only)
          return make_own_conv_kernel(std::move(*work), make_unchecked_host_evaluation_kernel(node));
      }
      auto general = std::make_unique<convolution_kernel>(node, *g, transposed, nullptr,
                                                          make_unchecked_host_evaluation_kernel(node));
      if (work) return make_crowd_switch_kernel(std::move(general), std::move(*work));
      if constexpr (std::is_same_v<Op, ops::grouped_convolution_op>) {
        if (const float* filter = depthwise3x3_filter(node, *g))
          return std::make_unique<depthwise3x3_kernel>(g->data, filter, std::move(general));
      }
      return general;
    }
  } catch (const std::exception&) {
    // A shape the primitives do not take (oneDNN refuses to make one): the host evaluation runs it.
  }
  return fallback_kernel(node);
}

// The forward convolution with a fused tail; null when the primitive does not take the tail.
template <typename Op>
kernel_ptr make_fused_kernel_for(const graph::node_base& node, const fused_tail& tail) {
  const auto* op = dynamic_cast<const Op*>(&node);
  if (op == nullptr || tail.empty() || !shapes_static(node) || !takes_types(node) ||
      node.input_count() != 2) {
    return nullptr;
  }
  bool transposed = false;
  const std::optional<convolution_geometry> g = geometry_of(*op, transposed);
  if (!g || transposed) return nullptr;
  // The own kernels bound their values themselves; the primitive does not take a relu or a clamp
  // before another step of the tail (tail_of).
  const std::optional<primitive_tail> own = tail_of(tail, g->output.at(1), false, false);
  if (!own) return nullptr;
  const std::optional<primitive_tail> taken = tail_of(tail, g->output.at(1), true);
  // The chain runs unfused only on tensors the primitive does not take, which the node's own
  // kernel would give its host evaluation too: the convolution's filter is not packed twice.
  kernel_ptr chain = make_unfused_chain_kernel(node, tail, fallback_kernel(node));
  if (chain == nullptr) return nullptr;
  if constexpr (std::is_same_v<Op, ops::convolution_op>) {
    if (kernel_ptr row = make_pixel_conv_kernel(node, *g, &tail, &*own, chain)) return row;
    if (kernel_ptr row = make_dilated_conv_kernel(node, *g, &tail, &*own, chain)) return row;
    if (kernel_ptr row = make_window_conv_kernel(node, *g, &tail, &*own, chain)) return row;
  }
  if constexpr (std::is_same_v<Op, ops::grouped_convolution_op>) {
    if (kernel_ptr row = make_depthwise_row_kernel(node, *g, &tail, &*own, chain)) return row;
  }
  std::optional<own_conv_work> work = own_conv_work_of(node, *g, &tail);
  if (work && !work->crowded_only) return make_own_conv_kernel(std::move(*work), std::move(chain));
  if (!taken) return nullptr;
  try {
    auto general = std::make_unique<convolution_kernel>(node, *g, false, &*taken, std::move(chain));
    if (work) return make_crowd_switch_kernel(std::move(general), std::move(*work));
    return general;
  } catch (const std::exception&) {
    // oneDNN has no primitive with this tail, or only a slower implementation of it.
  }
  return nullptr;
}

}  // namespace

}  // namespace inferium::compute::dnnl_conv

namespace inferium::compute::conv {

void add_convolution_kernels(kernel_table& table) {
  table.add("convolution", "opset1", dnnl_conv::make_kernel_for<ops::convolution_op>);
  table.add("group_convolution", "opset1", dnnl_conv::make_kernel_for<ops::grouped_convolution_op>);
  table.add_fused("convolution", "opset1", dnnl_conv::make_fused_kernel_for<ops::convolution_op>);
  table.add_fused("group_convolution", "opset1",
                  dnnl_conv::make_fused_kernel_for<ops::grouped_convolution_op>);
  table.add("transposed_convolution", "opset1", dnnl_conv::make_kernel_for<ops::transposed_convolution_op>);
  table.add("group_transposed_convolution", "opset1",
            dnnl_conv::make_kernel_for<ops::grouped_transposed_convolution_op>);
}

}  // namespace inferium::compute::conv
