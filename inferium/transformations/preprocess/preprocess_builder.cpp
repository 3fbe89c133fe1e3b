/*
 * Collects descriptions of how a model's inputs and outputs are to be processed, then applies them
 * to the model in one build. The setters only check their arguments and write to the descriptions
 * or append steps; the graph is not edited until the build. The build handles the inputs first,
 * validates if an input asked for it, and then handles the outputs on the updated graph. A guard
 * created before the first edit puts the saved parts of the graph back if the build is left early
 * by an exception.
 */
#include "inferium/transformations/preprocess/preprocess_builder.hpp"

#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/graph/result_node.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* null_model_message = "The preprocessing builder needs a model";
constexpr const char* input_index_open = "The input index ";
constexpr const char* output_index_open = "The output index ";
constexpr const char* index_middle = " is not below the count ";
constexpr const char* input_name_open = "The model has no input with the tensor name ";
constexpr const char* one_plane_open = "The colour format ";
constexpr const char* one_plane_close = " has one plane and takes no plane names";
constexpr const char* sub_name_count_open = "The ";
constexpr const char* sub_name_count_format = " plane names do not fit the colour format ";
constexpr const char* sub_name_count_planes = ", which has ";
constexpr const char* sub_name_count_close = " planes";
constexpr const char* spatial_after_shape_message =
    "The spatial size cannot be set on a tensor whose shape is set";
constexpr const char* shape_after_spatial_message =
    "The shape cannot be set on a tensor whose spatial size is set";
constexpr const char* spatial_range_message = "A spatial size must lie between -1 and 2147483647, not ";
constexpr const char* resize_size_message = "A resize size must be at most ";

// Held as an unsigned 64-bit value so that the resize sizes compare without a sign conversion; the
// spatial check casts it to signed because its sizes may be -1.
constexpr std::uint64_t largest_size = std::numeric_limits<std::int32_t>::max();

}  // namespace

// Creates one description for each graph input and each output, in the model's order, so index i
// in the builder is index i in the model at this moment.
std::unique_ptr<preprocess_builder> preprocess_builder_make(const std::shared_ptr<graph::model>& model) {
  INFERIUM_CHECK(model != nullptr, null_model_message);
  auto builder = std::make_unique<preprocess_builder>();
  builder->model = model;
  for (const auto& parameter : model->parameters()) {
    auto info = std::make_unique<input_info>();
    info->parameter = parameter;
    builder->inputs.push_back(std::move(info));
  }
  for (const graph::output_port& port : model->outputs()) {
    auto info = std::make_unique<output_info>();
    info->output = port;
    builder->outputs.push_back(std::move(info));
  }
  return builder;
}

// Leaves the caller's pointer null. References obtained from the lookup functions point into the
// builder and dangle afterwards.
void preprocess_builder_destroy(std::unique_ptr<preprocess_builder>& builder) { builder.reset(); }

// Returns a reference to the pointer the builder owns, so changes made through it are what the
// build reads later.
std::unique_ptr<input_info>& preprocess_builder_input_by_index(preprocess_builder& builder,
                                                               std::uint64_t index) {
  INFERIUM_CHECK(index < builder.inputs.size(), input_index_open, index, index_middle, builder.inputs.size());
  return builder.inputs[index];
}

// Searches the tensor names on each input's output 0, not the node names. The inputs are tried in
// order and the first match is returned; a name that matches none fails the check.
std::unique_ptr<input_info>& preprocess_builder_input_by_name(preprocess_builder& builder,
                                                              const std::string& name) {
  for (auto& info : builder.inputs) {
    if (info->parameter->output_port(0).names().count(name) != 0) return info;
  }
  INFERIUM_CHECK(false, input_name_open, name);
  return builder.inputs.front();  // not reached
}

std::unique_ptr<output_info>& preprocess_builder_output_by_index(preprocess_builder& builder,
                                                                 std::uint64_t index) {
  INFERIUM_CHECK(index < builder.outputs.size(), output_index_open, index, index_middle,
                 builder.outputs.size());
  return builder.outputs[index];
}

std::unique_ptr<input_tensor_info>& tensor_info_set_element_type(std::unique_ptr<input_tensor_info>& tensor,
                                                                 core::element_type type) {
  tensor->element_type = type;
  tensor->element_type_set = true;
  return tensor;
}

// The value and its flag are set together because the output build ignores the type while the flag
// is false. A later call overwrites an earlier one.
std::unique_ptr<output_tensor_info>& tensor_info_set_element_type(std::unique_ptr<output_tensor_info>& tensor,
                                                                  core::element_type type) {
  tensor->element_type = type;
  tensor->element_type_set = true;
  return tensor;
}

std::unique_ptr<input_tensor_info>& tensor_info_set_layout(std::unique_ptr<input_tensor_info>& tensor,
                                                           const core::layout& layout) {
  tensor->layout = layout;
  tensor->layout_set = true;
  return tensor;
}

std::unique_ptr<output_tensor_info>& tensor_info_set_layout(std::unique_ptr<output_tensor_info>& tensor,
                                                            const core::layout& layout) {
  tensor->layout = layout;
  tensor->layout_set = true;
  return tensor;
}

std::unique_ptr<input_model_info>& model_info_set_layout(std::unique_ptr<input_model_info>& model_side,
                                                         const core::layout& layout) {
  model_side->layout = layout;
  model_side->layout_set = true;
  return model_side;
}

// The build stamps this layout on the result's output before any step runs, so it is the layout
// from which the output steps start.
std::unique_ptr<output_model_info>& model_info_set_layout(std::unique_ptr<output_model_info>& model_side,
                                                          const core::layout& layout) {
  model_side->layout = layout;
  model_side->layout_set = true;
  return model_side;
}

std::unique_ptr<input_tensor_info>& tensor_info_set_color_format(std::unique_ptr<input_tensor_info>& tensor,
                                                                 std::uint32_t format,
                                                                 const std::vector<std::string>& sub_names) {
  const std::uint64_t planes = graph::make_color_format_handler(format)->plane_count();
  // A one-plane format refuses even a single name, although the count would match.
  INFERIUM_CHECK(planes != 1 || sub_names.empty(), one_plane_open, graph::color_format_name(format),
                 one_plane_close);
  // An empty list is accepted for every format. With two planes, zero or two names pass, while one
  // or three fail. Both checks come before the writes, so a refused call leaves the description as
  // it was.
  INFERIUM_CHECK(sub_names.empty() || sub_names.size() == planes, sub_name_count_open, sub_names.size(),
                 sub_name_count_format, graph::color_format_name(format), sub_name_count_planes, planes,
                 sub_name_count_close);
  tensor->sub_names = sub_names;
  tensor->color_format = format;
  return tensor;
}

std::unique_ptr<input_tensor_info>& tensor_info_set_spatial_static_shape(
    std::unique_ptr<input_tensor_info>& tensor, std::int64_t first_size, std::int64_t second_size) {
  // Spatial sizes and a full shape exclude each other: whichever is set first blocks the other
  // setter, which makes the mirrored check. Calling the same setter again just replaces the
  // values.
  INFERIUM_CHECK(!tensor->shape_set, spatial_after_shape_message);
  // The sizes are kept as 32-bit values: a larger one must not wrap into another size.
  for (const std::int64_t size : {first_size, second_size}) {
    // Both ends of the range are accepted. Without the upper bound, 4294967297 would be stored as
    // 1.
    INFERIUM_CHECK(size >= -1 && size <= static_cast<std::int64_t>(largest_size), spatial_range_message,
                   size);
  }
  tensor->spatial_set = true;
  tensor->spatial_first = static_cast<std::int32_t>(first_size);
  tensor->spatial_second = static_cast<std::int32_t>(second_size);
  return tensor;
}

std::unique_ptr<input_tensor_info>& tensor_info_set_shape(std::unique_ptr<input_tensor_info>& tensor,
                                                          const core::partial_shape& shape) {
  INFERIUM_CHECK(!tensor->spatial_set, shape_after_spatial_message);
  tensor->shape = shape;
  tensor->shape_set = true;
  return tensor;
}

std::unique_ptr<preprocess_steps>& steps_convert_color(std::unique_ptr<preprocess_steps>& steps,
                                                       std::uint32_t format) {
  add_convert_color_step(*steps, format);
  return steps;
}

std::unique_ptr<preprocess_steps>& steps_convert_element_type(std::unique_ptr<preprocess_steps>& steps,
                                                              core::element_type type) {
  add_convert_element_type_step(*steps, type);
  return steps;
}

std::unique_ptr<preprocess_steps>& steps_convert_layout(std::unique_ptr<preprocess_steps>& steps,
                                                        const core::layout& layout) {
  add_convert_layout_step(*steps, layout);
  return steps;
}

// Appends a mean step; the second pair of functions below appends a scale step. Steps are kept in
// call order, so calling mean before scale differs from the reverse.
std::unique_ptr<preprocess_steps>& steps_channel_values_first(std::unique_ptr<preprocess_steps>& steps,
                                                              const std::vector<float>& values) {
  add_mean_step(*steps, values);
  return steps;
}

std::unique_ptr<preprocess_steps>& steps_channel_values_first(std::unique_ptr<preprocess_steps>& steps,
                                                              float value) {
  // A single value becomes a list of one element, so both overloads share the same step code.
  return steps_channel_values_first(steps, std::vector<float>{value});
}

std::unique_ptr<preprocess_steps>& steps_channel_values_second(std::unique_ptr<preprocess_steps>& steps,
                                                               const std::vector<float>& values) {
  add_scale_step(*steps, values);
  return steps;
}

std::unique_ptr<preprocess_steps>& steps_channel_values_second(std::unique_ptr<preprocess_steps>& steps,
                                                               float value) {
  return steps_channel_values_second(steps, std::vector<float>{value});
}

std::unique_ptr<preprocess_steps>& steps_resize(std::unique_ptr<preprocess_steps>& steps,
                                                std::int32_t algorithm) {
  // The pair -1, -1 marks a resize for which the caller gave no size.
  add_resize_step(*steps, algorithm, -1, -1);
  return steps;
}

std::unique_ptr<preprocess_steps>& steps_resize_to(std::unique_ptr<preprocess_steps>& steps,
                                                   std::int32_t algorithm, std::uint64_t first_size,
                                                   std::uint64_t second_size) {
  // The parameters are unsigned, so a negative argument arrives as a huge number and is refused. A
  // size that passes is never negative after the cast and cannot be mistaken for the -1 used when
  // no size is given.
  INFERIUM_CHECK(first_size <= largest_size && second_size <= largest_size, resize_size_message,
                 largest_size);
  add_resize_step(*steps, algorithm, static_cast<std::int32_t>(first_size),
                  static_cast<std::int32_t>(second_size));
  return steps;
}

// Takes the snapshot, so it must be constructed before the model is edited; anything changed
// earlier would be saved as the original state.
model_rollback_guard::model_rollback_guard(std::shared_ptr<graph::model> model)
    : model_(std::move(model)), saved_parameters_(model_->parameters()), saved_results_(model_->results()) {
  for (const auto& parameter : saved_parameters_) {
    auto& readers = saved_readers_[parameter];
    // Records each reader as a node and input index, because the input build moves these readers
    // to the processed data and the old parameter then no longer lists them.
    for (const graph::input_port& reader : parameter->output_port(0).target_inputs()) {
      readers.emplace_back(reader.node()->self(), reader.index());
    }
  }
  for (const auto& result : saved_results_) {
    // The vectors filled here run parallel to the saved results: entry i of each belongs to result
    // i, and the destructor relies on that.
    saved_names_.push_back(result->output_port(0).names());
    const graph::node_ptr producer = result->input_source_node(0);
    // The output build may hand a producer's name to the node it inserts and leave the producer
    // with an empty one, so the name is kept together with its node.
    saved_producer_names_.emplace_back(producer, producer->given_name());
    saved_output_attributes_.push_back(result->output_port(0).attributes());
  }
}

// Does nothing once committed. Otherwise it empties the model's input and result lists and refills
// them from the snapshot, which also brings back their original order.
model_rollback_guard::~model_rollback_guard() {
  if (committed_) return;
  while (!model_->parameters().empty()) model_->remove_parameter(model_->parameters().front().get());
  for (const auto& [parameter, readers] : saved_readers_) {
    // Points each saved reader back at the original parameter, which detaches it from the inserted
    // conversion nodes.
    for (const auto& [node, index] : readers)
      node->input_port(index).set_source(parameter->default_output_port());
  }
  model_->add_parameters(saved_parameters_);
  while (!model_->results().empty()) model_->remove_result(model_->results().front().get());
  for (std::size_t i = 0; i < saved_results_.size(); ++i) {
    saved_results_[i]->output_port(0).set_names(saved_names_[i]);
    saved_results_[i]->output_port(0).attributes() = saved_output_attributes_[i];
    // A producer that feeds two results is renamed twice, harmlessly, since both entries were
    // saved before any edit and hold the same name.
    saved_producer_names_[i].first->set_given_name(saved_producer_names_[i].second);
  }
  model_->add_results(saved_results_);
}

// Edits the builder's model in place and returns that same object, not a copy.
std::shared_ptr<graph::model> preprocess_builder_build(preprocess_builder& builder) {
  std::shared_ptr<graph::model> result = builder.model;
  existing_tensor_names names;
  model_rollback_guard guard(result);
  // Results are replaced in this working copy while the model keeps its own list until the end.
  // The output build also searches the copy for producer names that are already taken.
  graph::result_list results = result->results();
  // A linked list lets one input give way to several at its own position. If the second of three
  // inputs has two planes, the model ends up with four inputs and the planes are the second and
  // third.
  graph_input_list parameters(result->parameters().begin(), result->parameters().end());
  bool need_validation = false;
  for (const auto& info : builder.inputs) {
    // The call must stay on the left of the operator. With the operands swapped, the first input
    // that returns true would cause all later inputs to be skipped.
    need_validation = build_input_preprocessing(*info, result, names, parameters) || need_validation;
  }
  while (!result->parameters().empty()) result->remove_parameter(result->parameters().front().get());
  // The new inputs have to be registered before validation, so that it runs on the graph with its
  // final inputs.
  result->add_parameters(graph::parameter_list(parameters.begin(), parameters.end()));
  if (need_validation) result->validate();
  // Runs after validation because the output build compares each value's element type with the
  // described one, and that type may have changed with the inputs.
  for (const auto& info : builder.outputs) build_output_postprocessing(*info, results);
  while (!result->results().empty()) result->remove_result(result->results().front().get());
  result->add_results(results);
  // Must remain the last step that can affect the model: an exception thrown anywhere above still
  // triggers the restore.
  guard.commit();
  return result;
}

}  // namespace inferium::transformations
