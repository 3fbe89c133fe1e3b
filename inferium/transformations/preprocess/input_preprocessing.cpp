/*
 * Replaces one input of a model by the input or inputs that its preprocessing starts from, and
 * connects them through the steps to the readers of the old input. build_input_preprocessing has
 * create_plane_inputs settle element type, layouts, shapes and names, then runs the described
 * steps and after them the implicit ones over a list of ports. The context carries the current
 * layout and colour format from step to step. Readers and the input list change only after the
 * checks on the final port have passed. The set of existing tensor names is shared between calls
 * and filled at most once.
 */
#include "inferium/transformations/preprocess/input_preprocessing.hpp"

#include <algorithm>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/transformations/preprocess/layout_steps.hpp"
#include "inferium/transformations/preprocess/value_steps.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* memory_type_name = "memory_type";
constexpr const char* memory_type_version = "attribute1";

constexpr const char* name_collision_open = "The plane tensor name '";
constexpr const char* name_collision_close = "' is already the name of a tensor of the model";
constexpr const char* several_nodes_open = "The preprocessing steps left more than one input (colour format ";
constexpr const char* several_nodes_close = "): add a colour conversion to a one-plane format";
constexpr const char* color_left_open = "The preprocessing steps left the data in the colour format ";
constexpr const char* color_left_close = ", which the model cannot take: add a colour conversion";
constexpr const char* shape_mismatch_open = "The preprocessed shape ";
constexpr const char* shape_mismatch_middle = " does not fit the model's input shape ";
constexpr const char* shape_mismatch_input = " of the input ";
constexpr const char* input_not_listed_message =
    "The graph input is no longer among the model's inputs: was it described twice?";

bool layout_is_empty(const core::layout& l) { return core::layout_is_default(l); }

std::string write_shape_mismatch_message(const core::partial_shape& result,
                                         const core::partial_shape& model_shape,
                                         const std::string& input_name) {
  return core::message_parts(shape_mismatch_open, result, shape_mismatch_middle, model_shape,
                             shape_mismatch_input, input_name);
}

}  // namespace

// The record is built once, on first use. get_hash runs inside the initialiser, while the record
// is not yet const.
const core::type_info_record& memory_type_attribute::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r(memory_type_name, memory_type_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

// The static string keeps the returned reference valid after the call, and create_plane_inputs
// uses this same key both to store and to erase the attribute.
const std::string& memory_type_attribute::key() {
  static const std::string text = type_info().to_text();
  return text;
}

bool memory_type_attribute::visit_attributes(core::attribute_visitor& visitor) {
  core::visit_text_field(visitor, memory_type_attribute_name, value);
  return true;
}

core::any_value make_memory_type_attribute_value(const memory_type_attribute& attribute) {
  return graph::make_attribute_value(attribute);
}

core::any_value make_memory_type_attribute_value(memory_type_attribute&& attribute) {
  return graph::make_attribute_value(std::move(attribute));
}

bool dimension_has_single_value(const core::dimension& d) {
  const std::int64_t lo = core::dimension_min_length(d);
  const std::int64_t hi = core::dimension_max_length(d);
  // An unbounded or empty interval is ruled out before the subtraction, so the unbounded marker
  // never enters the arithmetic. A range 4 to 4 gives 1 and passes; 1 to 3 gives 3 and does not.
  if (hi == core::interval_unbounded || hi < lo) return false;
  return hi - lo + 1 == 1;
}

// Walks the output ports of the ordered nodes; a port may carry several names, and each of them
// goes into the set.
std::unordered_set<std::string> collect_model_tensor_names(graph::model& model) {
  std::unordered_set<std::string> names;
  for (const graph::node_ptr& node : model.ordered_nodes()) {
    for (const graph::output_port& port : node->output_ports()) {
      names.insert(port.names().begin(), port.names().end());
    }
  }
  return names;
}

// Keeps the plane order, which matters because the colour conversion takes the first port as luma
// and the later ones as chroma.
graph::output_port_list plane_input_ports(const input_build_data& data) {
  graph::output_port_list ports;
  for (const auto& input : data.new_inputs) ports.push_back(input->default_output_port());
  return ports;
}

// Settles each property by precedence: a value set on the tensor description comes first, then
// what the colour format, the steps or the old input supply. One new input is then made per plane.
// The model itself is not changed here.
input_build_data create_plane_inputs(const input_info& desc, existing_tensor_names& names,
                                     const std::shared_ptr<graph::model>& model) {
  const input_tensor_info& t = *desc.tensor;
  const input_model_info& m = *desc.model_side;
  const preprocess_step_list& s = *desc.steps;
  const std::shared_ptr<graph::graph_input_node>& p = desc.parameter;
  input_build_data result;
  result.old_input = p;
  const core::element_type type = t.element_type_set ? t.element_type : p->declared_element_type();
  result.tensor_layout = t.layout_set ? t.layout : core::layout();
  const std::unique_ptr<graph::color_format_handler> format =
      graph::make_color_format_handler(t.color_format);
  // A layout implied by the colour format fills in just when the description gives none, so an
  // explicit layout wins.
  if (!t.layout_set && !layout_is_empty(format->format_layout()))
    result.tensor_layout = format->format_layout();
  core::partial_shape new_shape = p->output_partial_shape(0);
  if (t.shape_set) new_shape = t.shape;
  result.model_layout = m.layout_set ? m.layout : p->layout();
  // If the model side names no layout, an explicit tensor layout is carried through the
  // permutations among the steps to find the one the model receives.
  if (layout_is_empty(result.model_layout) && t.layout_set) {
    result.model_layout = propagate_layout_through_permutations(s, result.tensor_layout);
  }
  if (!layout_is_empty(result.tensor_layout) && !layout_is_empty(result.model_layout) &&
      core::layout_not_equal(result.tensor_layout, result.model_layout)) {
    const core::layout_with_shape squeezed =
        core::layout_squeeze_to(result.model_layout, p->output_partial_shape(0), result.tensor_layout);
    new_shape = squeezed.shape;
    const std::vector<std::int64_t> order =
        core::layout_conversion_order(squeezed.result_layout, new_shape, result.tensor_layout);
    if (!order.empty() && dimension_has_single_value(core::partial_shape_rank(new_shape))) {
      std::vector<core::dimension> dims(order.size());
      // Entry i of the order names the model axis that lands at tensor axis i. For a model shape
      // {1, 3, 480, 640} in NCHW and an NHWC tensor the order is 0, 2, 3, 1, which gives {1, 480,
      // 640, 3}.
      for (std::size_t i = 0; i < order.size(); ++i) dims[i] = core::partial_shape_at(new_shape, order[i]);
      new_shape = core::partial_shape_from_dimensions(std::move(dims));
    }
  } else {
    // Reached when the two layouts agree or at least one is empty. The steps then determine the
    // shape, and also the tensor layout if none is known yet.
    const core::layout_with_shape before =
        calculate_tensor_layout_and_shape(s, result.model_layout, new_shape);
    new_shape = before.shape;
    if (layout_is_empty(result.tensor_layout)) result.tensor_layout = before.result_layout;
  }
  // The layout work above may have replaced new_shape, so an explicit shape is put back here. It
  // also takes precedence over explicit spatial sizes.
  if (t.shape_set) {
    new_shape = t.shape;
  } else if (t.spatial_set) {
    // The positions are looked up in the tensor layout because new_shape is in tensor order by
    // now; with NHWC the spatial axes are 1 and 2.
    const std::int64_t i1 = first_spatial_dimension_index(result.tensor_layout, new_shape);
    const std::int64_t i2 = second_spatial_dimension_index(result.tensor_layout, new_shape);
    if (t.spatial_first == -1 && t.spatial_second == -1) {
      core::partial_shape_at_mutable(new_shape, i1) = core::dimension();
      core::partial_shape_at_mutable(new_shape, i2) = core::dimension();
    } else {
      core::partial_shape_at_mutable(new_shape, i1) = core::dimension_from_length(t.spatial_first);
      core::partial_shape_at_mutable(new_shape, i2) = core::dimension_from_length(t.spatial_second);
    }
  }
  const graph::output_port p_out = p->output_port(0);
  for (std::uint64_t plane = 0; plane < format->plane_count(); ++plane) {
    // new_shape describes the whole image and each plane derives its own: two-plane NV12 data of
    // {1, 480, 640, 3} yields inputs of {1, 480, 640, 1} and {1, 240, 320, 2}.
    const core::partial_shape plane_shape = format->plane_shape(plane, new_shape, result.tensor_layout);
    auto input = graph::make_graph_input_node(type, plane_shape);
    if (plane < t.sub_names.size()) {
      const std::string suffix = plane_name_separator + t.sub_names[plane];
      // Walking the whole model is put off until a plane name needs checking, and the result is
      // kept in names for later inputs.
      if (!names.collected) {
        names.set = collect_model_tensor_names(*model);
        names.collected = true;
      }
      graph::tensor_name_set plane_names;
      for (const std::string& name : p_out.names()) {
        const std::string new_name = name + suffix;
        INFERIUM_CHECK(names.set.count(new_name) == 0, name_collision_open, new_name, name_collision_close);
        plane_names.insert(new_name);
      }
      input->output_port(0).set_names(plane_names);
      input->set_given_name(p->given_name() + suffix);
    } else if (format->plane_count() == 1) {
      input->output_port(0).set_names(p_out.names());
      input->set_given_name(p->given_name());
    }
    // The attributes are copied before the memory type is handled, because a later copy would
    // overwrite that setting.
    input->attributes() = p->attributes();
    input->output_port(0).attributes() = p_out.attributes();
    if (!layout_is_empty(result.tensor_layout)) input->set_layout(result.tensor_layout);
    // Three cases: a non-empty text replaces the copied memory type, an empty text that was set
    // explicitly removes it, and an unset one keeps what the old input had.
    if (t.memory_text_set) {
      core::property_map& attributes = input->output_port(0).attributes();
      if (!t.memory_text.empty()) {
        attributes[memory_type_attribute::key()] =
            make_memory_type_attribute_value(memory_type_attribute(t.memory_text));
      } else {
        attributes.erase(memory_type_attribute::key());
      }
    }
    result.new_inputs.push_back(std::move(input));
  }
  return result;
}

// Covers what the described steps left open, so it has to be called after they have updated the
// context. The element type is converted before the layout, and an empty step list results when
// both already fit.
std::unique_ptr<preprocess_step_list> make_implicit_input_steps(const preprocess_context& context,
                                                                core::element_type type) {
  auto steps = std::make_unique<preprocess_step_list>();
  if (type != context.target_element_type) add_convert_element_type_step(*steps, context.target_element_type);
  if (!layout_is_empty(context.target_layout) &&
      core::layout_not_equal(context.target_layout, context.current_layout)) {
    add_convert_layout_step(*steps, context.target_layout);
  }
  return steps;
}

bool build_input_preprocessing(const input_info& desc, std::shared_ptr<graph::model>& model,
                               existing_tensor_names& names, graph_input_list& inputs) {
  const input_build_data data = create_plane_inputs(desc, names, model);
  // Held by value and taken before any change, because set_source in the loop below detaches
  // readers from the old output.
  const std::set<graph::input_port> consumers = data.old_input->output_port(0).target_inputs();
  preprocess_context context;
  context.current_layout = data.tensor_layout;
  context.target_layout = data.model_layout;
  context.target_element_type = data.old_input->output_element_type(0);
  context.color_format = desc.tensor->color_format;
  context.model_shape = data.old_input->output_partial_shape(0);
  bool need_validation = false;
  graph::output_port_list nodes = plane_input_ports(data);
  for (const auto& entry : desc.steps->actions) {
    // Each action receives the ports left by the one before it and may change the context, so the
    // order of the steps matters.
    preprocess_action_result result = entry.action(nodes, model, context);
    nodes = std::move(result.nodes);
    need_validation = need_validation || result.needs_revalidation;
  }
  // Two-plane or three-plane data without a colour conversion still has several ports here, while
  // a model input can be fed from just one.
  INFERIUM_CHECK(nodes.size() == 1, several_nodes_open, graph::color_format_name(context.color_format),
                 several_nodes_close);
  const auto format = static_cast<graph::color_format>(context.color_format);
  // A packed luma-chroma plane or four-channel data passes the port check above with its single
  // port, so the format is tested separately.
  INFERIUM_CHECK(format == graph::color_format::undefined || format == graph::color_format::rgb ||
                     format == graph::color_format::bgr || format == graph::color_format::gray,
                 color_left_open, graph::color_format_name(context.color_format), color_left_close);
  const std::unique_ptr<preprocess_step_list> implicit =
      make_implicit_input_steps(context, nodes[0].element_type());
  for (const auto& entry : implicit->actions) nodes = entry.action(nodes, model, context).nodes;
  const core::partial_shape& shape = nodes[0].partial_shape();
  // A different but compatible shape is accepted and asks for validation: a dynamic batch in front
  // of a model shape {1, 3, 224, 224} is an example. An incompatible one fails in the check below.
  if (core::partial_shape_not_equal(shape, context.model_shape)) need_validation = true;
  INFERIUM_CHECK(core::partial_shape_compatible(shape, context.model_shape),
                 write_shape_mismatch_message(shape, context.model_shape, data.old_input->given_name()));
  // The old input is looked up before any reader moves, so that a failure here leaves the model
  // as it was.
  const auto position = std::find(inputs.begin(), inputs.end(), data.old_input);
  INFERIUM_CHECK(position != inputs.end(), input_not_listed_message);
  for (const graph::input_port& consumer : consumers) {
    // A result node that reads the input directly passes the new source straight on as a model
    // output, so validation is requested even if no step asked for it.
    if (dynamic_cast<const graph::result_node*>(consumer.node()) != nullptr) need_validation = true;
    consumer.set_source(nodes[0]);
  }
  // erase returns the position after the removed entry, and inserting there keeps the order of the
  // inputs: replacing b in a, b, c by two planes gives a, b1, b2, c.
  const auto next = inputs.erase(position);
  inputs.insert(next, data.new_inputs.begin(), data.new_inputs.end());
  return need_validation;
}

}  // namespace inferium::transformations
