/*
 * Builds a plan's values and steps in three passes that must run in order: model inputs, then
 * steps, then model outputs. Each value is known by its index in the layout's list, and a map from
 * node and output number to that index links the passes: a step finds what it reads there and
 * enters what it makes. A step's index also serves as the time at which values are first and last
 * used. Nodes that get no kernel are collected as text, and one error at the end of the step pass
 * names them.
 */
#include "inferium/compute/plan/step_building.hpp"

#include <optional>
#include <sstream>

#include "inferium/compute/node_text.hpp"
#include "inferium/compute/plan/kernels_ahead.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"

namespace inferium::compute {

namespace {

// Rounds up to whole bytes for types narrower than a byte: 3 elements of 4 bits give (12 + 7) / 8
// = 2.
std::uint64_t byte_size(core::element_type type, const core::static_shape& lengths) {
  std::uint64_t count = 1;
  for (std::uint64_t length : lengths) {
    // Tested by division before multiplying, since the unsigned product would wrap silently to a
    // small size. A length of 0 skips the division and makes the count 0.
    if (length != 0 && count > UINT64_MAX / length)
      INFERIUM_THROW("A value of shape ", core::static_shape_text(lengths), " is too large");
    count *= length;
  }
  const std::uint64_t bits = core::element_type_bit_width(type);
  // The 7 added for rounding must fit too, hence the limit below UINT64_MAX.
  if (bits != 0 && count > (UINT64_MAX - 7) / bits)
    INFERIUM_THROW("A value of shape ", core::static_shape_text(lengths), " is too large");
  return (count * bits + 7) / 8;
}

}  // namespace

// Returns the new value's index. Inputs and constants set their own kind afterwards, over the
// dynamic kind too.
std::size_t plan_builder::add_value(const graph::node_base& node, std::uint64_t index) {
  value_info v;
  v.type = node.output_element_type(index);
  v.shape = node.output_partial_shape(index);
  // String elements are objects that must be constructed and destroyed: a string value gets a
  // tensor of its own in every run, as a value of a dynamic shape does, never arena bytes.
  if (core::partial_shape_is_static(v.shape) && v.type != core::element_type_string) {
    v.lengths = core::partial_shape_to_lengths(v.shape);
    v.bytes = byte_size(v.type, v.lengths);
  } else {
    v.kind = value_kind::dynamic;
  }
  l_.values.push_back(std::move(v));
  return l_.values.size() - 1;
}

void plan_builder::add_model_inputs() {
  const graph::parameter_list& parameters = l_.model->parameters();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::size_t id = add_value(*parameters[i], 0);
    l_.values[id].kind = value_kind::input;
    l_.values[id].input_index = i;
    value_of_[{parameters[i].get(), 0}] = id;
    l_.input_values.push_back(id);
  }
}

void plan_builder::add_steps(model_fusions& fusions) {
  const graph::node_list order = l_.model->ordered_nodes();
  if (kernels_ahead* ahead = kernels_ahead::current()) {
    // The kernels of the nodes left that could have taken a tail (convolutions and products, the
    // costly ones) are made ahead side by side.
    std::vector<const graph::node_base*> costly;
    for (const auto& node : order) {
      if (fusions.by_last.count(node.get()) == 0 && fusions.taken.count(node.get()) == 0 &&
          find_fused_kernel_factory(*node) != nullptr)
        costly.push_back(node.get());
    }
    ahead->make_plain(costly);
  }
  for (const auto& node : order) {
    // A fused pattern becomes a step at the place of its last node, not of its head: a tensor
    // added along the chain may come from a node ordered after the head, and has its value only by
    // then.
    if (auto found = fusions.by_last.find(node.get()); found != fusions.by_last.end()) {
      add_fused_step(*node, found->second);
    } else {
      add_node(*node, fusions.taken);
    }
  }
  throw_refusals();
}

void plan_builder::add_node(const graph::node_base& node, const taken_map& taken) {
  if (taken.count(&node) != 0) return;
  if (dynamic_cast<const graph::graph_input_node*>(&node) != nullptr) {
    if (value_of_.count({&node, 0}) == 0)
      INFERIUM_THROW("The input ", node_text(node), " is not an input of the model");
    return;
  }
  if (dynamic_cast<const graph::result_node*>(&node) != nullptr) return;
  if (dynamic_cast<const graph::constant_node*>(&node) != nullptr) {
    add_constant(node);
    return;
  }
  add_kernel_step(node);
}

void plan_builder::add_constant(const graph::node_base& node) {
  const auto& constant = dynamic_cast<const graph::constant_node&>(node);
  const std::size_t id = add_value(constant, 0);
  value_info& v = l_.values[id];
  v.kind = value_kind::constant;
  v.constant = constant.as_tensor();
  if (!core::handle_is_set(v.constant)) INFERIUM_THROW("The constant ", node_text(node), " holds no data");
  value_of_[{&constant, 0}] = id;
}

bool plan_builder::read_sources(const std::vector<graph::const_output_port>& sources,
                                const graph::node_base& reader, step_info& step) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto source = value_of_.find({sources[i].node(), sources[i].index()});
    // A value that a refused node would give: the build fails with the refusals.
    if (source == value_of_.end() && !refused_.empty()) return false;
    if (source == value_of_.end())
      INFERIUM_THROW("The input ", i, " of ", node_text(reader), " has no value before it");
    step.inputs.push_back(source->second);
    // The reading step is not appended yet, so the list's size is the index it will get. Indices
    // only rise, so the latest reader wins: a value read by steps 3 and 5 ends at 5.
    l_.values[source->second].last_step = l_.steps.size();
  }
  return true;
}

// The pattern's step: the first node's inputs, then each added tensor; the last one's output.
void plan_builder::add_fused_step(const graph::node_base& last, fusion_group& group) {
  step_info step;
  step.node = group.head;
  step.kernel = std::move(group.kernel);
  std::vector<graph::const_output_port> sources;
  for (std::uint64_t i = 0; i < group.head->input_count(); ++i)
    sources.push_back(group.head->input_source(i));
  // Each add_tensor of the tail has one entry in extra_inputs, in chain order, so the counter
  // moves on those alone. A head of two inputs with the tail relu, add_tensor and extra_inputs {1}
  // gives three sources: the head's inputs 0 and 1, then input 1 of the sum.
  std::size_t extra = 0;
  for (const fused_operation& op : group.tail) {
    if (op.what == fused_operation::kind::add_tensor)
      sources.push_back(op.node->input_source(group.extra_inputs[extra++]));
  }
  if (!read_sources(sources, *group.head, step)) return;
  const std::size_t id = add_value(last, 0);
  // Its own step stands as the last use when no later step reads the value.
  l_.values[id].first_step = l_.values[id].last_step = l_.steps.size();
  value_of_[{&last, 0}] = id;
  step.outputs.push_back(id);
  step.at = l_.steps.size();
  l_.steps.push_back(std::move(step));
}

// The kernel is made before the sources are looked up, so a node that reads a refused one is still
// tried and can be named as well.
void plan_builder::add_kernel_step(const graph::node_base& node) {
  step_info step;
  step.node = &node;
  try {
    std::optional<kernel_ptr> made;
    if (kernels_ahead* ahead = kernels_ahead::current()) made = ahead->take_plain(node);
    // A kernel taken from those made ahead counts even when null: the node is then refused below,
    // not tried again.
    step.kernel = made ? std::move(*made) : make_kernel(node);
    release_file_pages_of_inputs(node);
  } catch (const std::exception& e) {
    refused_.push_back(node_text(node) + ": " + error_message(e));
    return;
  }
  if (step.kernel == nullptr) {
    refused_.push_back(node_text(node));
    return;
  }
  std::vector<graph::const_output_port> sources;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) sources.push_back(node.input_source(i));
  if (!read_sources(sources, node, step)) return;
  for (std::uint64_t i = 0; i < node.output_count(); ++i) {
    const std::size_t id = add_value(node, i);
    l_.values[id].first_step = l_.values[id].last_step = l_.steps.size();
    value_of_[{&node, i}] = id;
    step.outputs.push_back(id);
  }
  step.at = l_.steps.size();
  l_.steps.push_back(std::move(step));
}

void plan_builder::throw_refusals() const {
  if (refused_.empty()) return;
  std::ostringstream message;
  message << "The host device cannot run " << (refused_.size() == 1 ? "the operation " : "the operations ");
  for (std::size_t i = 0; i < refused_.size(); ++i) message << (i == 0 ? "" : "; ") << refused_[i];
  INFERIUM_THROW(message.str());
}

void plan_builder::add_model_outputs() {
  for (const auto& result : l_.model->results()) {
    const graph::const_output_port source = result->input_source(0);
    auto found = value_of_.find({source.node(), source.index()});
    if (found == value_of_.end()) INFERIUM_THROW("The output ", node_text(*result), " reads no value");
    l_.values[found->second].result = true;
    // When two results read one value, its index is listed twice, which keeps the outputs in the
    // model's order.
    l_.output_values.push_back(found->second);
    l_.output_types.push_back(result->output_element_type(0));
    l_.output_shapes.push_back(result->output_partial_shape(0));
  }
}

}  // namespace inferium::compute
