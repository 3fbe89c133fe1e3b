#include <optional>
#include <utility>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"

namespace inferium::compute {

namespace {

// The per-channel values of `op` when it is of class `T`, untaken, of the normalisation's shape,
// and reads `from` and a per-channel constant, broadcast right-aligned; nullopt else.
template <class T>
std::optional<std::vector<float>> channel_operation(const graph::node_base* op, const graph::node_base* from,
                                                    const core::static_shape& shape, const taken_map& taken) {
  if (!is_a<T>(op) || taken.count(op) != 0 || !is_f32_static(*op) || op->output_static_shape(0) != shape)
    return std::nullopt;
  const int at = input_reading(*op, from);
  if (at < 0) return std::nullopt;
  const auto* broadcasting = dynamic_cast<const ops::broadcasting_node*>(op);
  if (broadcasting == nullptr ||
      broadcasting->get_broadcast_spec().kind != core::broadcast_kind::right_aligned)
    return std::nullopt;
  return channel_values(*op, static_cast<std::uint64_t>(1 - at), shape);
}

}  // namespace

// An instance normalisation as exported networks spell it: a mean-variance normalisation of f32
// over the trailing axes after the channels, then a product by one value per channel, a sum with
// one value per channel and a rectifier, each optional (one of the first two at least), each the
// only reader of the value before it. One step; the group's kernel is null when the node starts
// no such pattern.
fusion_group match_instance_normalization(const graph::node_base& mvn, const taken_map& taken) {
  fusion_group group;
  if (!is_a<ops::mean_variance_norm_op>(&mvn) || mvn.input_count() != 2 || !is_f32_static(mvn) ||
      taken.count(&mvn) != 0)
    return group;
  const std::optional<std::vector<std::int64_t>> axes = integer_input(mvn, 1);
  if (!axes) return group;
  const core::static_shape shape = mvn.output_static_shape(0);
  if (shape.size() < 3) return group;
  const graph::node_base* last = &mvn;
  std::vector<float> scale, shift;
  bool relu = false;
  const graph::node_base* next = only_reader(mvn);
  if (std::optional<std::vector<float>> values =
          channel_operation<ops::multiply_op>(next, last, shape, taken)) {
    scale = std::move(*values);
    group.inner.push_back(next);
    last = next;
    next = only_reader(*next);
  }
  if (std::optional<std::vector<float>> values =
          channel_operation<ops::element_wise_add_op>(next, last, shape, taken)) {
    shift = std::move(*values);
    group.inner.push_back(next);
    last = next;
    next = only_reader(*next);
  }
  if (last == &mvn) return group;
  if (is_a<ops::rectify_op>(next) && next->input_count() == 1 && taken.count(next) == 0 &&
      is_f32_static(*next) && next->output_static_shape(0) == shape) {
    relu = true;
    group.inner.push_back(next);
    last = next;
  }
  try {
    group.kernel = make_channel_scaled_mvn_kernel(mvn, *axes, std::move(scale), std::move(shift), relu);
  } catch (const std::exception&) {
    group.kernel = nullptr;
  }
  if (group.kernel == nullptr) {
    group.inner.clear();
    return group;
  }
  group.head = &mvn;
  group.last = last;
  return group;
}

}  // namespace inferium::compute
