#include "inferium/plugin/program_build/build_step_predicates.hpp"

#include <algorithm>

#include "inferium/core/dimension.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/program_build/op_handler_tables.hpp"

namespace inferium::plugin {
namespace {

// The consumers of output 0 in set order, as nodes; empty for a node without outputs.
std::vector<graph::node_base*> consumers_of_output_0(const graph::node_base& node) {
  std::vector<graph::node_base*> result;
  if (node.output_count() == 0) return result;
  for (const auto& input : node.output_target_inputs(0)) result.push_back(input.node());
  return result;
}

bool in_list(const graph::node_base* node, const type_record_list& list) {
  return std::any_of(list.begin(), list.end(), [&](const core::type_info_record& r) {
    return core::type_info_record_equal(node->node_type_info(), r);
  });
}

bool is_float16(core::element_type type) { return type == core::element_type_f16; }

// The constant that input i reads, or null.
const graph::constant_node* constant_input(const graph::node_base& node, std::uint64_t i) {
  if (node.input_count() <= i) return nullptr;
  return dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(i));
}

bool input_0_source_shape_is_static(const graph::node_base& consumer) {
  if (consumer.input_count() == 0) return false;
  return core::partial_shape_is_static(consumer.input_partial_shape(0));
}

}  // namespace

bool node_has_kind(const graph::node_base* node, const core::type_info_record& kind) {
  return node != nullptr && core::type_info_record_is_castable(node->node_type_info(), kind);
}

bool node_is_exactly(const graph::node_base* node, const core::type_info_record& kind) {
  return node != nullptr && core::type_info_record_equal(node->node_type_info(), kind);
}

bool leading_dimension_test(const node_pointer& node, const core::type_info_record& op_class) {
  if (!node_has_kind(node.get(), op_class) || node->input_count() == 0 || node->output_count() == 0)
    return false;
  const core::partial_shape& shape = node->input_partial_shape(0);
  if (!core::partial_shape_rank_is_static(shape) || core::partial_shape_static_rank(shape) == 0) return false;
  const core::dimension& d = core::partial_shape_at(shape, 0);
  if (!core::dimension_is_static(d)) return false;
  if (is_float16(node->output_element_type(0))) return core::dimension_length(d) == 1;
  return true;
}

bool input_rank_at_most_five(const node_pointer& node) {
  INFERIUM_CHECK(node != nullptr && node->input_count() > 0, "The rank test needs a node with an input");
  return core::dimension_length(core::partial_shape_rank(node->input_partial_shape(0))) <= 5;
}

bool producer_rank_at_most_five(const node_pointer& node) {
  INFERIUM_CHECK(node != nullptr && node->input_count() > 0, "The rank test needs a node with an input");
  const core::partial_shape& shape = node->input_partial_shape(0);
  INFERIUM_CHECK(core::partial_shape_rank_is_static(shape), node->given_name(), producer_rank_message);
  return core::partial_shape_static_rank(shape) <= 5;
}

bool rank_preserving_producer(const node_pointer& node) {
  INFERIUM_CHECK(node != nullptr && node->input_count() > 0 && node->output_count() > 0,
                 "The rank test needs a node with an input and an output");
  const std::size_t r = core::partial_shape_static_rank(node->input_partial_shape(0));
  if (r > 5) return false;
  return core::partial_shape_static_rank(node->output_partial_shape(0)) == r;
}

bool axes_cover_tail(const std::vector<std::int64_t>& axes, std::int64_t r) {
  if (axes.size() == 1 && axes[0] == 1) return true;
  if (r < 1 || static_cast<std::int64_t>(axes.size()) != r - 1) return false;
  std::vector<std::int64_t> sorted = axes;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if (sorted[k] != static_cast<std::int64_t>(k) + 1) return false;
  }
  return true;
}

bool single_consumer_passes(const node_pointer& node, const core::type_info_record& consumer_kind,
                            const build_predicate_config& config, const outside_node_test& test) {
  if (!node) return false;
  const auto consumers = consumers_of_output_0(*node);
  if (consumers.size() != 1 || !node_has_kind(consumers[0], consumer_kind)) return false;
  return test && test(consumers[0]->self(), config.flag);
}

bool kind_or_feeding_kind(const node_pointer& node, const core::type_info_record& k4,
                          const core::type_info_record& k6, const build_predicate_config& config,
                          const outside_node_test& test) {
  if (node_has_kind(node.get(), k4)) return test && test(node, config.flag);
  if (node_has_kind(node.get(), k6)) return single_consumer_passes(node, k4, config, test);
  return false;
}

bool first_consumer_not_kind(const node_pointer& node, const core::type_info_record& skip_kind,
                             const core::type_info_record& refused_kind) {
  if (!node) return false;
  auto consumers = consumers_of_output_0(*node);
  if (consumers.empty()) return false;
  graph::node_base* m = consumers.front();
  if (node_has_kind(m, skip_kind)) {
    consumers = consumers_of_output_0(*m);
    if (consumers.empty()) return false;
    m = consumers.front();
  }
  return !node_has_kind(m, refused_kind);
}

bool axes_over_tail_or_empty(const node_pointer& node, const core::type_info_record& op_kind) {
  if (!node_has_kind(node.get(), op_kind)) return false;
  const graph::constant_node* axes = constant_input(*node, 1);
  if (axes == nullptr) return false;
  const auto r = static_cast<std::int64_t>(core::partial_shape_static_rank(node->input_partial_shape(0)));
  const std::vector<std::int64_t> values = graph::constant_values_as_vector<std::int64_t>(*axes);
  return axes_cover_tail(values, r) || axes->element_count() == 0;
}

bool trailing_axes(const node_pointer& node) {
  if (!node || node->input_count() != 2 || node->output_count() == 0) return false;
  const graph::constant_node* constant = constant_input(*node, 1);
  if (constant == nullptr) return false;
  std::vector<std::int64_t> axes = graph::constant_values_as_vector<std::int64_t>(*constant);
  const core::partial_shape& out = node->output_partial_shape(0);
  const auto r = static_cast<std::int64_t>(core::partial_shape_static_rank(out));
  graph::normalize_axes_checked(axes, core::partial_shape_rank(out), node.get());
  std::sort(axes.begin(), axes.end());
  if (r == 1 || r > 5) return false;
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const std::int64_t axis = axes[axes.size() - 1 - i];
    if (axis != r - 1 - static_cast<std::int64_t>(i) || axis == 0) return false;
  }
  return true;
}

bool static_second_dimension(const core::partial_shape& shape, std::int64_t& length) {
  if (!core::partial_shape_rank_is_static(shape) || core::partial_shape_static_rank(shape) < 2) return false;
  const core::dimension& d = core::partial_shape_at(shape, 1);
  if (!core::dimension_is_static(d)) return false;
  length = core::dimension_length(d);
  return true;
}

bool last_dimension_size_test(const node_pointer& node, const core::type_info_record& op_class,
                              const build_predicate_config& config, const outside_device_test& device_test) {
  if (config.holder == nullptr) return false;
  const auto it = config.holder->find(last_dimension_attribute_key);
  if (it == config.holder->end() || !read_attribute_bool(*config.holder, last_dimension_attribute_key))
    return false;
  if (!node_has_kind(node.get(), op_class) || node->input_count() < 3 || node->output_count() == 0)
    return false;
  if (!is_float16(node->output_element_type(0))) return false;
  for (std::uint64_t i = 0; i < 3; ++i) {
    if (core::partial_shape_static_rank(node->input_partial_shape(i)) != 4) return false;
  }
  std::int64_t lengths[3];
  for (std::uint64_t i = 0; i < 3; ++i) {
    const core::dimension& d = core::partial_shape_at(node->input_partial_shape(i), 3);
    if (!core::dimension_is_static(d)) return false;
    lengths[i] = core::dimension_length(d);
  }
  const std::int64_t h = lengths[0];
  if (lengths[1] != h || lengths[2] != h) return false;
  if (config.flag != 0 && device_test && device_test(config.device_info, config.holder) && h <= 256)
    return true;
  return h >= 64 && h <= 256 && h % 16 == 0;
}

const std::vector<std::string>& default_cell_activations() {
  static const std::vector<std::string> names = {"sigmoid", "tanh", "tanh"};
  return names;
}

bool cell_has_default_activations(const graph::node_base& node) {
  const auto* cell = dynamic_cast<const cell_activation_fields*>(&node);
  if (cell == nullptr) return false;
  return cell->cell_float_attribute() == default_cell_float_attribute &&
         cell->cell_activations() == default_cell_activations();
}

bool cell_varying_second_dimension(const node_pointer& node, const type_record_list& refused,
                                   const core::type_info_record& accepted,
                                   const cell_state_check& state_check) {
  if (!node || node->input_count() == 0) return false;
  const core::partial_shape& s = node->input_partial_shape(0);
  const bool rank_two = core::partial_shape_rank_is_static(s) && core::partial_shape_static_rank(s) >= 2;
  if (rank_two && !core::dimension_is_static(core::partial_shape_at(s, 1))) return false;
  for (const auto& r : refused) {
    if (node_has_kind(node.get(), r)) return false;
  }
  if (!node_has_kind(node.get(), accepted) || !cell_has_default_activations(*node)) return false;
  if (!rank_two) return false;
  const core::dimension& d1 = core::partial_shape_at(s, 1);
  if (d1 == core::dimension_from_length(1)) return false;
  if (node->input_count() < 4) return true;
  return !(state_check && state_check(node->input_source_node(0), node->input_source_node(3)));
}

bool cell_default_activations(const node_pointer& node, const type_record_list& refused,
                              const core::type_info_record& accepted) {
  if (!node) return false;
  for (const auto& r : refused) {
    if (node_has_kind(node.get(), r)) return false;
  }
  return node_has_kind(node.get(), accepted) && cell_has_default_activations(*node);
}

bool kind_followed_by_listed_consumer(const graph::output_port& port, const core::type_info_record& k4,
                                      const type_record_list& list_a, const type_record_list& list_b) {
  const graph::node_base* node = port.node();
  if (!node_is_exactly(node, k4)) return false;
  for (graph::node_base* consumer : consumers_of_output_0(*node)) {
    if (!in_list(consumer, list_a)) continue;
    if (in_list(consumer, list_b)) return input_0_source_shape_is_static(*consumer);
    return true;
  }
  return false;
}

bool conversion_set_test(const std::vector<graph::output_port>& ports,
                         const conversion_set_capture& capture) {
  for (const auto& port : ports) {
    if (!node_is_exactly(port.node(), ops::element_type_conversion_op::type_info())) return false;
  }
  for (const auto& port : ports) {
    for (graph::node_base* consumer : consumers_of_output_0(*port.node())) {
      if (in_list(consumer, capture.list_a)) {
        if (in_list(consumer, capture.list_b)) return input_0_source_shape_is_static(*consumer);
        return true;
      }
      const graph::output_port consumer_port =
          consumer->output_count() > 0 ? consumer->output_port(0) : graph::output_port();
      if (consumer->output_count() == 0 ||
          !kind_followed_by_listed_consumer(consumer_port, capture.k4, capture.p18_list_a,
                                            capture.p18_list_b)) {
        return false;
      }
    }
  }
  return true;
}

bool match_state_test(const node_pointer& node, const std::vector<std::int64_t>& captured,
                      const match_state_routine& state,
                      const std::function<bool(const node_pointer&)>& outside,
                      const std::function<bool(const node_pointer&)>& undecided) {
  const node_pointer yielded = state ? state(node, captured) : node_pointer();
  if (!yielded) return undecided && undecided(node);
  if (yielded->output_count() > 0 && yielded->output_target_inputs(0).size() == 1) return true;
  return outside && outside(node);
}

}  // namespace inferium::plugin
